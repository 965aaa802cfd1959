// Every element of index.html that the script finds by id, with the tag it must have.
// A markup test checks this table against the page, so a renamed or lost element fails
// a test instead of a user. (`focusOpts` is styled only and so is not listed.)

type TagMap = HTMLElementTagNameMap & Pick<SVGElementTagNameMap, "text">;

export const pageIds = {
  // sign-in gate
  gate: "main",
  gateChars: "div",
  gateEmail: "div",
  emailForm: "form",
  emailIn: "input",
  emailGo: "button",
  emailErr: "p",
  gateCode: "div",
  codeForm: "form",
  codeTo: "strong",
  codeIn: "input",
  codeGo: "button",
  codeErr: "p",
  codeBack: "button",
  gateBusy: "div",
  busyText: "p",
  busyRetry: "button",
  // app shell, header and banners
  app: "div",
  titlebar: "div",
  hideBtn: "button",
  settingsBtn: "button",
  paused: "div",
  pausedText: "span",
  resumeBtn: "button",
  install: "div",
  installText: "p",
  installBtn: "button",
  perm: "div",
  permText: "p",
  permBtn: "button",
  diskNote: "div",
  diskText: "p",
  diskBtn: "button",
  // home page
  home: "div",
  row: "div",
  labels: "div",
  focusCard: "div",
  focusOn: "input",
  focusStatus: "span",
  fTimer: "div",
  fMins: "input",
  fRange: "div",
  fFrom: "input",
  fTo: "input",
  focusNote: "p",
  streakBox: "div",
  streakNow: "text",
  streakBest: "small",
  streakGoal: "small",
  targetDays: "small",
  todaySum: "p",
  tallyList: "ul",
  weekTotal: "span",
  weekBars: "div",
  // settings page
  settings: "div",
  backBtn: "button",
  whoami: "strong",
  signOutBtn: "button",
  alertsText: "span",
  alertsBtn: "button",
  tourBtn: "button",
  soundOn: "input",
  hatsOn: "input",
  targetIn: "input",
  frontRow: "div",
  frontOn: "input",
  frontNote: "p",
  workOn: "input",
  workStart: "input",
  workEnd: "input",
  workDays: "div",
  workNote: "p",
  grid: "div",
  memos: "h3",
  memoFormTitle: "b",
  memoText: "textarea",
  memoDateRow: "div",
  memoDate: "input",
  memoDays: "div",
  memoTimes: "div",
  memoSave: "button",
  memoCancel: "button",
  memoErr: "span",
  memoList: "ul",
  // pop-up stage
  stage: "div",
  pop: "div",
  popChar: "div",
  popTitle: "h2",
  popText: "p",
  popList: "ul",
  popTimer: "div",
  startBtn: "button",
  snoozeBtn: "button",
  skipBtn: "button",
  doneBtn: "button",
  focusLink: "button",
  // welcome tour
  tour: "div",
  tourBody: "div",
  tourDots: "div",
  tourSkip: "button",
  tourBack: "button",
  tourNext: "button",
} as const satisfies Record<string, keyof TagMap>;

export type PageId = keyof typeof pageIds;
export type PageElement<K extends PageId> = TagMap[(typeof pageIds)[K]];
export type PageElements = { readonly [K in PageId]: PageElement<K> };

export const pageIdList = Object.keys(pageIds) as PageId[];

/** Ids of `pageIds` that `doc` lacks or holds with another tag. */
export function pageIdFaults(doc: Document): string[] {
  const faults: string[] = [];
  for (const id of pageIdList) {
    const el = doc.getElementById(id);
    if (!el) faults.push(`#${id} is missing`);
    else if (el.localName !== pageIds[id]) faults.push(`#${id} is <${el.localName}>, not <${pageIds[id]}>`);
  }
  return faults;
}

/** Looks up every listed element once; throws naming each fault, so a broken page stops at load. */
export function pageElements(doc: Document = document): PageElements {
  const faults = pageIdFaults(doc);
  if (faults.length) throw new Error(`page markup: ${faults.join("; ")}`);
  const out: Record<string, Element> = {};
  for (const id of pageIdList) out[id] = doc.getElementById(id)!;
  return out as unknown as PageElements;
}
