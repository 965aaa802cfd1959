// Reads that may hold more rows than one answer: the hosted service answers at most a fixed
// number of rows per read (1,000 unless its owner set otherwise), and a capped answer looks like
// a whole one, only shorter. Such reads go page by page in a stable order.

/** Rows asked for per page: the hosted service's default cap, so a usual account takes one read. */
export const readPageRows = 1_000;

/** One page's answer as the client library gives it; `count` is the whole result's size when asked. */
export interface PageAnswer {
  data: unknown;
  error: { message?: string } | null;
  status: number;
  count?: number | null;
}

/** Asks for the rows `from` to `to` (inclusive) of a read ordered by a unique key, with the whole count. */
export type PageQuery = (from: number, to: number) => PromiseLike<PageAnswer>;

/**
 * Every row of a paged read, as one answer: the first error answer as it came, or all rows.
 * Each page starts after the rows already here, and the whole count asked with every page says
 * when they have all come, whatever cap the server sets; a server that gives no count is read
 * until a page comes back shorter than asked. Rows written meanwhile may come twice, never not
 * at all, as long as rows are only added or changed.
 */
export async function readAllPages(page: PageQuery, size = readPageRows): Promise<PageAnswer> {
  const rows: unknown[] = [];
  for (;;) {
    const answer = await page(rows.length, rows.length + size - 1);
    if (answer.error || !Array.isArray(answer.data)) return answer;
    rows.push(...answer.data);
    const total = typeof answer.count === "number" ? answer.count : null;
    const done = answer.data.length === 0 || (total !== null ? rows.length >= total : answer.data.length < size);
    if (done) return { data: rows, error: null, status: answer.status, count: total };
  }
}
