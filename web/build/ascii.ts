// The engine keeps a script's source text in two bytes a character as soon as one character is
// beyond Latin-1 (a typographic apostrophe will do): twice the memory, for the page's whole life.
// The page's scripts are written out in ASCII, every other character as its \u escape. The
// minifier leaves such characters only in string, template and regular expression literals,
// where the escape stands for the same character.
import type { Plugin } from "vite";

export function asciiOnly(code: string): string {
  return code.replace(/[^\0-\x7f]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

export function asciiScripts(): Plugin {
  return {
    name: "pelliwig-ascii-scripts",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === "chunk") file.code = asciiOnly(file.code);
      }
    },
  };
}
