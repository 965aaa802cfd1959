// Fills the page's empty containers the way the main app does, so the browser tests can
// look at a signed-in page without a backend. Runs inside the page.
export interface FixtureArt {
  shelf: string[]; // six drawings: five wuggles, then memo
  cards: string[]; // five drawings for the settings cards
  pop: string; // the card's drawing
}

export function fillApp(art: FixtureArt): void {
  const $ = (id: string) => document.getElementById(id)!;
  const cast = [
    ["stretch", "Zaduz", "Stretch", "tomato", "45m"],
    ["water", "Vozi", "Drink water", "water", "12m"],
    ["eyes", "Rarod", "Rest your eyes", "eyes", "zzz"],
    ["posture", "Dided", "Sit up tall", "posture", "off"],
    ["clock", "Vara", "Wind down", "clock", "17:30"],
  ];
  document.body.classList.remove("gated");
  $("gate").hidden = true;
  $("app").hidden = false;
  // The app types its fields as their screen first shows; any screen may be shown here.
  for (const field of document.querySelectorAll<HTMLInputElement>("input[data-type]")) field.type = field.dataset.type!;
  $("row").innerHTML = art.shelf
    .map(
      (a, i) =>
        `<button type="button" class="wuggle${i === 2 ? " sleep" : i === 3 ? " off" : ""}">${a}<span class="zz" aria-hidden="true">z<small>z</small></span></button>`,
    )
    .join("");
  $("labels").innerHTML =
    cast
      .map(
        ([id, name, what, color, left], i) =>
          `<div class="lab"><b>${name}</b><span>${what}</span><svg class="ring" viewBox="0 0 54 54">` +
          `<circle cx="27" cy="27" r="22" fill="none" stroke="var(--line)" stroke-width="6"/>` +
          `<circle id="arc-${id}" cx="27" cy="27" r="22" fill="none" stroke="var(--${color})" stroke-width="6" stroke-linecap="round" stroke-dasharray="138.2" stroke-dashoffset="${138.2 * (i / 5)}" transform="rotate(-90 27 27)"/>` +
          `<text id="ringt-${id}" x="27" y="31.5" text-anchor="middle">${left}</text></svg></div>`,
      )
      .join("") +
    `<div class="lab"><b>Memo</b><span>Your memos</span><button type="button" class="memonext" id="memoNext">+</button></div>`;
  $("todaySum").textContent = "Today: 3 complete, 1 skipped";
  $("streakBox").classList.remove("zero");
  $("streakNow").textContent = "3";
  $("streakBest").textContent = "Longest: 7 in a row";
  $("streakGoal").textContent = "7 more to reach your target of 10";
  $("tallyList").innerHTML = cast
    .slice(0, 4)
    .map(
      ([, name, what, color], i) =>
        `<li><i style="background:var(--${color})"></i><span>${name}: ${what}</span><b>${i} complete</b><em>${i % 2} skipped</em></li>`,
    )
    .join("");
  $("weekTotal").textContent = "12 complete, 3 skipped";
  $("weekBars").innerHTML = ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"]
    .map((d, i) =>
      i > 3
        ? `<div class="wbar future"><div class="wstack"><i></i></div><span>${d}</span></div>`
        : `<div class="wbar${i === 3 ? " now" : ""}"><div class="wstack"><i class="sk" style="height:${i * 4}px"></i><i style="height:${10 + i * 8}px"></i></div><span>${d}</span></div>`,
    )
    .join("");
  $("grid").innerHTML = cast
    .map(
      ([id, name, what], i) =>
        `<div class="card${id === "clock" ? " wide" : ""}${i === 2 ? " sleep" : ""}"><div class="mini">${art.cards[i]}</div><div>` +
        `<h3>${name}: ${what}<label class="switch"><input type="checkbox" id="on-${id}" checked><span></span></label></h3><p>About ${name}.</p>` +
        `<div class="every"><label for="ev-${id}">Every</label><div class="stepper"><button type="button">−</button><input id="ev-${id}" type="number" value="45"><button type="button">+</button></div><span>minutes</span></div>` +
        `<div class="next"><span id="next-${id}">Next at 10:45</span><button type="button" class="small">Try it</button></div></div></div>`,
    )
    .join("");
  $("memoList").innerHTML =
    `<li class="empty">No memos yet. Write one above and Memo will pop up at the times you choose.</li>`;
  $("popChar").innerHTML = art.pop;
  $("popTitle").textContent = "Look far away!";
  $("popText").textContent = "Look at something about 6 metres (20 feet) away for 20 seconds.";
  $("pop").style.setProperty("--accent", "#7a5bd6");
}

export function showCard(withTimer: boolean): void {
  const $ = (id: string) => document.getElementById(id)!;
  $("stage").hidden = false;
  $("popTimer").hidden = !withTimer;
  $("popTimer").textContent = "20s";
  $("startBtn").hidden = !withTimer;
}
