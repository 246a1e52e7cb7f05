// The two transports of the page bridge: the WebKit script message handler of the desktop program
// and the loopback HTTP bridge of the test host. One is chosen when the page starts.

export type EventMessage = { event: string; payload: unknown };
export type ReplyText = string;

export interface Transport {
  readonly kind: "webkit" | "http";
  // Sends one call and resolves to the reply text ({"ok":…} or {"err":…}).
  call(label: string, cmd: string, args: Record<string, unknown>): Promise<ReplyText>;
  // Starts delivering the events of this window to the sink.
  start(label: string, sink: (e: EventMessage) => void): void;
}

type WebKitHandler = { postMessage(text: string): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: { orvela?: WebKitHandler } };
    __orvelaDeliver?: (e: EventMessage) => void;
  }
}

class WebKitTransport implements Transport {
  readonly kind = "webkit" as const;
  constructor(private readonly handler: WebKitHandler) {}

  async call(_label: string, cmd: string, args: Record<string, unknown>): Promise<ReplyText> {
    const reply = await this.handler.postMessage(JSON.stringify({ cmd, args }));
    return String(reply);
  }

  start(_label: string, sink: (e: EventMessage) => void): void {
    window.__orvelaDeliver = sink;
  }
}

const TOKEN_KEY = "orvela-bridge-token";

// Takes the token from the address fragment (#token=…) once and keeps it for the page's life.
function takeToken(): string {
  const hash = window.location.hash.replace(/^#/, "");
  const params = new URLSearchParams(hash);
  const fromHash = params.get("token");
  if (fromHash) {
    try {
      window.sessionStorage.setItem(TOKEN_KEY, fromHash);
    } catch {
      // kept in memory only
    }
    params.delete("token");
    const rest = params.toString();
    const url = window.location.pathname + window.location.search + (rest ? "#" + rest : "");
    window.history.replaceState(null, "", url);
    return fromHash;
  }
  try {
    return window.sessionStorage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

class HttpTransport implements Transport {
  readonly kind = "http" as const;
  constructor(private readonly token: string) {}

  private headers(): HeadersInit {
    return { "Content-Type": "application/json", "X-Orvela-Token": this.token };
  }

  async call(label: string, cmd: string, args: Record<string, unknown>): Promise<ReplyText> {
    const res = await fetch("/ipc", {
      method: "POST",
      headers: this.headers(),
      body: JSON.stringify({ label, cmd, args }),
    });
    const text = await res.text();
    if (!res.ok) return JSON.stringify({ err: text || `bridge error ${res.status}` });
    return text;
  }

  start(label: string, sink: (e: EventMessage) => void): void {
    let after = 0;
    const poll = async (): Promise<void> => {
      for (;;) {
        try {
          const res = await fetch("/events", {
            method: "POST",
            headers: this.headers(),
            body: JSON.stringify({ label, after }),
          });
          if (!res.ok) throw new Error(`events ${res.status}`);
          const body = (await res.json()) as { seq: number; events: EventMessage[] };
          after = body.seq;
          for (const e of body.events) sink(e);
        } catch {
          await new Promise((r) => setTimeout(r, 500));
        }
      }
    };
    void poll();
  }
}

export function pickTransport(): Transport {
  const handler = window.webkit?.messageHandlers?.orvela;
  if (handler) return new WebKitTransport(handler);
  return new HttpTransport(takeToken());
}
