// Time fields in the real window take a time typed on the keyboard as a person types it, fast,
// into an empty field or over the time it holds, and the arrow keys step it.
import { describe, expect } from "vitest";
import { type Driver, sleep, test } from "./harness";
import { startApp } from "./program";
import { painted } from "./signin";

const CONTROL = "\uE009";
const TAB = "\uE004";
const UP = "\uE013";
const DOWN = "\uE015";

/** Keys pressed one after another with no pause, as a quick typist does. */
async function keys(d: Driver, ...pressed: string[]): Promise<void> {
  const actions = pressed.flatMap((value) => [
    { type: "keyDown", value },
    { type: "keyUp", value },
  ]);
  await d.actions([{ type: "key", id: "kb", actions }]);
}

/**
 * Gives the field the keyboard, the caret at its end, as a click into it does (a click through
 * WebDriver can land on the header the page scrolls under); the typing is real keystrokes.
 */
async function clickInto(d: Driver, css: string): Promise<void> {
  await d.run(
    `const f = document.querySelector(arguments[0]);
    f.scrollIntoView({ block: "center" });
    f.focus();
    if (f.setSelectionRange) f.setSelectionRange(f.value.length, f.value.length);
    done(1);`,
    [css],
  );
}

const press = (d: Driver, css: string) => d.run(`document.querySelector(arguments[0]).click(); done(1);`, [css]);

/** Clicks into the field, selects what it holds and types over it; `after` are the keys that follow. */
async function typeTime(d: Driver, css: string, typed: string, ...after: string[]): Promise<void> {
  await clickInto(d, css);
  await d.actions([
    {
      type: "key",
      id: "kb",
      actions: [
        { type: "keyDown", value: CONTROL },
        { type: "keyDown", value: "a" },
        { type: "keyUp", value: "a" },
        { type: "keyUp", value: CONTROL },
      ],
    },
  ]);
  await keys(d, ...typed, ...after);
}

const value = (d: Driver, css: string) => d.evaluate<string>(`document.querySelector(${JSON.stringify(css)}).value`);
const stored = (d: Driver, path: string) => d.evaluate<unknown>(`window.program.app.S.${path}`);

describe("time fields", () => {
  test("every kind of time field takes typed digits, fast, and keeps the time; the arrows step it", async ({
    desk,
  }) => {
    await desk.start();
    const p = await desk.launch([], { automation: true });
    const d = await p.driver();
    await startApp(d, { focus: { mode: "range", from: "", to: "" } });

    // The focus range on the home page: two empty fields.
    await typeTime(d, "#fFrom", "0459", TAB);
    await typeTime(d, "#fTo", "17:45", TAB);
    expect([await value(d, "#fFrom"), await value(d, "#fTo")]).toEqual(["04:59", "17:45"]);
    expect([await stored(d, "focus.from"), await stored(d, "focus.to")]).toEqual(["04:59", "17:45"]);

    await press(d, "#settingsBtn");
    await d.waitFor("!document.getElementById('settings').hidden");
    const cases: Array<[string, string, string, string]> = [
      ["#workStart", "0930", "09:30", "work.start"],
      ["#workEnd", "930pm", "21:30", "work.end"],
      ["#at-clock", "1745", "17:45", "b.clock.at"],
    ];
    for (const [css, typed, time, path] of cases) {
      await typeTime(d, css, typed, TAB);
      expect([await value(d, css), await stored(d, path)], css).toEqual([time, time]);
    }

    // A memo time typed in short form, then saved with the button.
    await clickInto(d, "#memoText");
    await keys(d, ..."Team call");
    await typeTime(d, "[data-mtime='0']", "930");
    await press(d, "#memoSave");
    expect(await stored(d, "memos.map((m) => m.times)")).toEqual([["09:30"]]);

    // The arrows: the part under the caret, then the same part again.
    await typeTime(d, "#workEnd", "1745", UP, UP);
    expect([await value(d, "#workEnd"), await stored(d, "work.end")]).toEqual(["17:47", "17:47"]);
    await clickInto(d, "#workEnd");
    await d.run("document.getElementById('workEnd').setSelectionRange(1, 1); done(1);");
    await keys(d, DOWN, DOWN);
    expect([await value(d, "#workEnd"), await stored(d, "work.end")]).toEqual(["15:47", "15:47"]);

    await d.run("document.getElementById('workStart').scrollIntoView({ block: 'center' }); done(1);");
    await sleep(200);
    await painted(d);
    await desk.screenshot("time-fields-typed");
  });
});
