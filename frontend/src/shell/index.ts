// The one module through which the pages reach the native side: commands, events, the current
// window and windows by label, dialogs, notifications, the updater, the application version and
// relaunch. The transport is chosen once, when the page starts (see transport.ts).
import { pickTransport, type EventMessage, type Transport } from "./transport";

export type UnlistenFn = () => void;
export type ShellEvent<T> = { event: string; payload: T };

// The window label of this page: each page belongs to one window.
export function pageLabel(pathname: string): string {
  if (pathname.endsWith("/splash.html")) return "splash";
  if (pathname.endsWith("/recorder.html")) return "recorder";
  return "main";
}

let transport: Transport | null = null;
const listeners = new Map<string, Set<(e: ShellEvent<unknown>) => void>>();

function deliver(e: EventMessage): void {
  const set = listeners.get(e.event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler({ event: e.event, payload: e.payload });
    } catch (err) {
      console.error(err);
    }
  }
}

function bridge(): Transport {
  if (!transport) {
    transport = pickTransport();
    transport.start(currentLabel(), deliver);
  }
  return transport;
}

export function currentLabel(): string {
  return pageLabel(window.location.pathname);
}

// How the pages call a command: what `invoke` is, and what the page logic is handed in its place
// (a test hands a stand-in).
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

// Calls a command; resolves to its reply or rejects with the native error text.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return readReply<T>(await invokeText(cmd, args));
}

// The reply text of a call as the native side wrote it, unread: a poll compares it with the last
// one and reads it (readReply) only when it changed.
export function invokeText(cmd: string, args: Record<string, unknown> = {}): Promise<string> {
  return bridge().call(currentLabel(), cmd, args);
}

// The value of a reply text; a rejection or an unreadable text throws, as invoke does.
export function readReply<T = unknown>(text: string): T {
  let reply: { ok?: unknown; err?: unknown };
  try {
    reply = JSON.parse(text) as { ok?: unknown; err?: unknown };
  } catch {
    throw new Error("unreadable reply: " + text.slice(0, 200));
  }
  if ("err" in reply) throw String(reply.err);
  return reply.ok as T;
}

// Listens to an event sent to every window or to this one.
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  bridge();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = handler as (e: ShellEvent<unknown>) => void;
  set.add(h);
  return () => {
    set?.delete(h);
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target: label, event, payload: payload ?? null });
}

export type LogicalSize = { width: number; height: number };

export class AppWindow {
  constructor(readonly label: string) {}
  private cmd<T = null>(name: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${name}`, { label: this.label, ...extra });
  }
  show(): Promise<null> { return this.cmd("show"); }
  hide(): Promise<null> { return this.cmd("hide"); }
  setFocus(): Promise<null> { return this.cmd("set_focus"); }
  minimize(): Promise<null> { return this.cmd("minimize"); }
  maximize(): Promise<null> { return this.cmd("maximize"); }
  unmaximize(): Promise<null> { return this.cmd("unmaximize"); }
  toggleMaximize(): Promise<null> { return this.cmd("toggle_maximize"); }
  close(): Promise<null> { return this.cmd("close"); }
  startDragging(): Promise<null> { return this.cmd("start_dragging"); }
  setSize(size: LogicalSize): Promise<null> { return this.cmd("set_size", { value: size }); }
  isMaximized(): Promise<boolean> { return this.cmd<boolean>("is_maximized"); }
  isVisible(): Promise<boolean> { return this.cmd<boolean>("is_visible"); }
  // Calls the handler whenever the native side reports that this window was resized.
  async onResized(handler: (size: LogicalSize) => void): Promise<UnlistenFn> {
    return listen<LogicalSize>("orvela://resize", (e) => handler(e.payload));
  }
  static async getByLabel(label: string): Promise<AppWindow | null> {
    const labels = await invoke<string[]>("plugin:window|get_all_windows");
    return labels.includes(label) ? new AppWindow(label) : null;
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow(currentLabel());
}

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}

// ---- Updater --------------------------------------------------------------------------------

export class Update {
  constructor(
    readonly rid: number,
    readonly version: string,
    readonly currentVersion: string,
    readonly date: string | null,
    readonly body: string | null,
  ) {}
  async download(): Promise<void> {
    await invoke("plugin:updater|download", { rid: this.rid });
  }
  async install(): Promise<void> {
    await invoke("plugin:updater|install", { rid: this.rid });
  }
  async downloadAndInstall(): Promise<void> {
    await invoke("plugin:updater|download_and_install", { rid: this.rid });
  }
}

type UpdateMeta = { rid: number; version: string; currentVersion: string; date?: string | null; body?: string | null };

// Asks the update endpoint; null when no newer version is offered.
export async function check(): Promise<Update | null> {
  const meta = await invoke<UpdateMeta | null>("plugin:updater|check");
  if (!meta) return null;
  return new Update(meta.rid, meta.version, meta.currentVersion, meta.date ?? null, meta.body ?? null);
}

// ---- Notifications --------------------------------------------------------------------------

export function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

export function requestPermission(): Promise<"granted" | "denied"> {
  return invoke<"granted" | "denied">("plugin:notification|request_permission");
}

export async function sendNotification(options: { title: string; body?: string }): Promise<void> {
  await invoke("plugin:notification|notify", { options: { title: options.title, body: options.body ?? "" } });
}

// ---- Dialogs --------------------------------------------------------------------------------

export type DialogFilter = { name: string; extensions: string[] };
export type OpenDialogOptions = {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
};

export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

export function save(options: Omit<OpenDialogOptions, "multiple" | "directory"> = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}

export async function message(text: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}): Promise<void> {
  await invoke("plugin:dialog|message", { message: text, title: options.title ?? "", kind: options.kind ?? "info" });
}
