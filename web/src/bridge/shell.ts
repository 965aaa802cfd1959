// The page's way into the native shell: commands by name with JSON arguments, channels on
// which the shell calls back (menu clicks), and the label of the page's own window.

/** What the shell places in the page before the page's own script runs. */
interface ShellInternals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata: { currentWindow: { label: string } };
}

/** A page function the shell can call back, and its release. */
export interface Channel {
  /** The text a command's `handler` argument carries. */
  handler: string;
  release(): void;
}

export interface Shell {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  channel(fn: (message: unknown) => void): Channel;
}

/** The page's own window: the shell's window commands with its label filled in. */
export interface MainWindow {
  readonly label: string;
  /** A window command ("plugin:window|" + name) on this window. */
  call<T = unknown>(name: string, value?: unknown): Promise<T>;
}

export const dragRegionAttr = "data-pelliwig-drag-region";

/** Marks an element as a window drag region: a press on it moves the window. */
export function markDragRegion(el: Element | null | undefined): void {
  el?.setAttribute(dragRegionAttr, "");
}

function internalsOf(win: Window): ShellInternals {
  const internals = (win as unknown as { __PELLIWIG__?: ShellInternals }).__PELLIWIG__;
  if (!internals?.metadata?.currentWindow?.label) {
    throw new Error("Pelliwig runs inside its desktop program only");
  }
  return internals;
}

/** Whether the page runs inside the program. */
export function hasShell(win: Window = window): boolean {
  return !!(win as unknown as { __PELLIWIG__?: ShellInternals }).__PELLIWIG__?.metadata?.currentWindow?.label;
}

/** The shell's command bridge; throws outside the program. */
export function shellOf(win: Window = window): Shell {
  const internals = internalsOf(win);
  return {
    invoke: <T>(cmd: string, args?: Record<string, unknown>) => internals.invoke(cmd, args) as Promise<T>,
    channel(fn) {
      const id = internals.transformCallback(fn);
      return { handler: "__CHANNEL__:" + id, release: () => internals.unregisterCallback(id) };
    },
  };
}

/** A handle on a window by label. */
export function windowHandle(shell: Shell, label: string): MainWindow {
  return {
    label,
    call: <T>(name: string, value?: unknown) =>
      shell.invoke<T>("plugin:window|" + name, value === undefined ? { label } : { label, value }),
  };
}

/** The page's own window, from the label the shell reports; throws outside the program. */
export function takeMainWindow(win: Window = window): MainWindow {
  return windowHandle(shellOf(win), internalsOf(win).metadata.currentWindow.label);
}
