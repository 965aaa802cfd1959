// What every bench shares: the median of its samples, and running its main with the figures
// written as JSON to the file named by the first argument.
import { writeFileSync } from "node:fs";

export const median = (xs: number[]): number => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

export function runBench(main: () => Promise<Record<string, number>>): void {
  const out = process.argv[2];
  main().then(
    (results) => {
      if (out) writeFileSync(out, JSON.stringify(results, null, 2) + "\n");
    },
    (e) => {
      console.error(e);
      process.exitCode = 1;
    },
  );
}
