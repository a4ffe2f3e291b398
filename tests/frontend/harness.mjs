// Page tests: a loopback static server for frontend/dist (and, under
// /src/, the front end's plain modules), Debian's Chromium driven by
// playwright-core, and a mock of the bridge that the shell injects.
//
// A file's tests share one browser and, one test after another, one page:
// opening a page in a fresh context costs seconds on a busy machine, while
// resetting the one already open costs a fraction of that. Each test has its
// own time limit (the runner's --test-timeout would also bound the whole
// file, which load then reaches).

import { after, afterEach, before, test as nodeTest } from "node:test";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const frontendDir = fileURLToPath(new URL("../../frontend/", import.meta.url));
export const distDir = join(frontendDir, "dist");
const srcDir = join(frontendDir, "src");

const requireFromFrontend = createRequire(join(frontendDir, "package.json"));
const { chromium } = requireFromFrontend("playwright-core");

export const CHROMIUM = process.env.CHROMIUM_PATH || "/usr/bin/chromium";

// Limits that only a hang reaches, however busy the machine: a whole test,
// one Playwright action or wait, the browser's start.
export const TEST_TIMEOUT_MS = 180_000;
export const ACTION_TIMEOUT_MS = 60_000;
const LAUNCH_TIMEOUT_MS = 180_000;

export { after, afterEach, before, beforeEach, describe } from "node:test";

/** node:test's `test`, with TEST_TIMEOUT_MS unless the options give a timeout. */
export function test(name, options, fn) {
  if (typeof options === "function") return nodeTest(name, { timeout: TEST_TIMEOUT_MS }, options);
  return nodeTest(name, { timeout: TEST_TIMEOUT_MS, ...options }, fn);
}

// The policy that the shell sends with every page, with the command channel
// of the shell standing in for its origin.
export const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost; script-src 'self'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

function resolveInside(base, urlPath) {
  const path = normalize(join(base, decodeURIComponent(urlPath)));
  return path === base || path.startsWith(base + sep) ? path : null;
}

/** Serves dist/ at the root and the source modules under /src/, on 127.0.0.1. */
export async function startServer() {
  const server = createServer(async (request, response) => {
    const { pathname } = new URL(request.url, "http://127.0.0.1");
    const file = pathname.startsWith("/src/")
      ? resolveInside(srcDir, pathname.slice("/src/".length))
      : resolveInside(distDir, pathname === "/" ? "index.html" : pathname.slice(1));
    try {
      if (!file) throw new Error("outside");
      const body = await readFile(file);
      response.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "content-security-policy": CSP,
        "access-control-allow-origin": "*",
        "cache-control": "no-store",
      });
      response.end(body);
    } catch {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Headless Debian Chromium. playwright-core gives every launch a fresh
 * temporary profile (its own --user-data-dir) and removes it on close.
 * With `sharePages` (the page tests) openPage hands one page from test to
 * test (see takePage); without (the benchmarks) every page is in a fresh
 * context, as a window starts.
 */
export async function launchBrowser({ sharePages = false } = {}) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: LAUNCH_TIMEOUT_MS,
    args: [
      "--no-sandbox",
      "--headless",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return {
    browser,
    newContext: (options) => browser.newContext(options),
    close: () => browser.close(),
    // The page that tests take in turn (see takePage).
    shared: sharePages ? { taken: false } : null,
  };
}

/**
 * A page in a context with these options, for one test. The runtime's
 * shared page when it is free: Playwright resets its context for reuse
 * (other pages closed, about:blank, fake clock removed, storage, cookies and
 * cache cleared, viewport and media as asked) and keeps the page and its
 * renderer. That reset is the browser's internal call that Playwright's own
 * test runner makes when it reuses contexts; where a Playwright has no such
 * call, or the shared page is taken, the page is in a fresh context. `release` hands the page back (or closes the
 * fresh context); it runs once, at the latest after the test.
 */
async function takePage(runtime, contextOptions) {
  const shared = runtime.shared;
  const canReuse = typeof runtime.browser?._newContextForReuse === "function";
  if (canReuse && shared && !shared.taken) {
    shared.taken = true;
    try {
      const context = await runtime.browser._newContextForReuse(contextOptions);
      const page = context.pages()[0] ?? (await context.newPage());
      return { context, page, release: async () => void (shared.taken = false) };
    } catch (error) {
      shared.taken = false;
      throw error;
    }
  }
  const context = await runtime.newContext(contextOptions);
  return { context, page: await context.newPage(), release: () => context.close() };
}

// Pages a test took and has not closed yet; afterEach hands them back.
const openedPages = new Set();

async function releaseAll() {
  const pending = [...openedPages];
  openedPages.clear();
  await Promise.all(pending.map((release) => release()));
}

/**
 * The mock bridge, injected before any page script. `config.responses` maps
 * a command to {result} or {error}; commands without an entry answer null;
 * {hold: true} keeps each call waiting until `__mock.release` settles it.
 * Calls are recorded in order in `__mock.calls`; events reach listeners
 * through `window.__bridgeDeliver(text)`, as the shell delivers them.
 */
function mockBridge(config) {
  const calls = [];
  const handlers = new Map();
  const responses = new Map(Object.entries(config.responses ?? {}));
  const pending = new Map();

  // A response keyed "event.listen:screen" answers the registration of
  // that one event; otherwise the command's name decides.
  function answer(name, args) {
    const response = responses.get(`${name}:${args?.event}`) ?? responses.get(name);
    if (response?.hold) {
      return new Promise((resolve, reject) => {
        if (!pending.has(name)) pending.set(name, []);
        pending.get(name).push({ resolve, reject });
      });
    }
    if (response && "error" in response) return Promise.reject(new Error(response.error));
    return Promise.resolve(response?.result ?? null);
  }

  function invoke(name, args) {
    calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
    return answer(name, args);
  }

  function listen(event, handler) {
    return invoke("event.listen", { event }).then(() => {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
    });
  }

  if (config.bridge !== false) {
    Object.defineProperty(window, "__bridge", {
      value: Object.freeze({ invoke, listen }),
      writable: false,
      configurable: false,
    });
  }
  window.__bridgeDeliver = (text) => {
    const record = JSON.parse(text);
    for (const handler of handlers.get(record.event) ?? []) handler(record);
  };
  window.__mock = {
    calls,
    respond(name, response) {
      responses.set(name, response);
    },
    /** Settles a held call of `name`: the oldest one, or the `which`-th still held. */
    release(name, response, which = 0) {
      const held = pending.get(name) ?? [];
      const [waiting] = held.splice(which, 1);
      if (!waiting) throw new Error(`nothing held for ${name}`);
      if ("error" in response) waiting.reject(new Error(response.error));
      else waiting.resolve(response.result ?? null);
    },
    listening: (event) => handlers.has(event),
    held: (name) => pending.get(name)?.length ?? 0,
  };

  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });

  if (config.platform) {
    Object.defineProperty(Navigator.prototype, "platform", { get: () => config.platform });
  }
  if (config.storage) {
    for (const [key, value] of Object.entries(config.storage)) localStorage.setItem(key, value);
  }
}

export const defaultPreferences = {
  shortcuts: ["Alt+Shift+T", "Alt+Shift+S", "Alt+Shift+R"],
  font_size: 20,
  opacity: 0.82,
  indicator: true,
};

/**
 * Opens the page for one test (see takePage). Options: `query` (the page
 * address's query, without "?"), `responses`, `platform`, `storage`,
 * `viewport`, `clock` (install the fake clock, paused), `waitFor` (a
 * command name whose call ends the start-up), `reducedMotion`, `bridge`
 * (false: no bridge injected at all).
 */
export async function openPage(runtime, origin, options = {}) {
  const taken = await takePage(runtime, {
    viewport: options.viewport ?? { width: 1280, height: 720 },
    reducedMotion: options.reducedMotion ?? "reduce",
  });
  const { context, page } = taken;
  const pageErrors = [];
  const consoleLines = [];
  const requests = [];
  const listeners = {
    pageerror: (error) => pageErrors.push(error),
    console: (message) => consoleLines.push({ type: message.type(), text: message.text() }),
    request: (request) => requests.push(request.url()),
  };
  let bridgeScript = null;
  let released = null;
  // What this test added to the page goes; the reset before the next test
  // takes care of the rest.
  const release = () =>
    (released ??= (async () => {
      openedPages.delete(release);
      for (const [event, listener] of Object.entries(listeners)) page.off(event, listener);
      await bridgeScript?.dispose().catch(() => {});
      await taken.release();
    })());
  openedPages.add(release);
  context.setDefaultTimeout(ACTION_TIMEOUT_MS);
  for (const [event, listener] of Object.entries(listeners)) page.on(event, listener);
  bridgeScript = await page.addInitScript(mockBridge, {
    responses: options.responses ?? {},
    platform: options.platform ?? null,
    storage: options.storage ?? null,
    bridge: options.bridge ?? true,
  });
  if (options.clock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  const query = options.query === undefined ? "" : `?${options.query}`;
  await page.goto(`${origin}/index.html${query}`);
  if (options.waitFor) {
    await page.waitForFunction((name) => window.__mock.calls.some((call) => call.name === name), options.waitFor);
  }
  return {
    page,
    context,
    pageErrors,
    consoleLines,
    requests,
    violations: () => page.evaluate(() => window.__violations),
    /** Waits until a command has been invoked `count` times in all. */
    waitForCall: (name, count = 1) =>
      page.waitForFunction(
        ([wanted, times]) => window.__mock.calls.filter((call) => call.name === wanted).length >= times,
        [name, count],
      ),
    calls: () => page.evaluate(() => window.__mock.calls),
    names: () => page.evaluate(() => window.__mock.calls.map((call) => call.name)),
    deliver: (event, payload) =>
      page.evaluate((text) => window.__bridgeDeliver(text), JSON.stringify({ event, payload })),
    close: release,
  };
}

// Starts the loopback server and the browser before a file's tests and stops
// both after them; `env.server` and `env.runtime` are set once tests run.
// After each test the pages it left open are handed back.
export function useBrowser() {
  const env = {};
  before(
    async () => {
      env.server = await startServer();
      env.runtime = await launchBrowser({ sharePages: true });
    },
    { timeout: TEST_TIMEOUT_MS },
  );
  afterEach(releaseAll, { timeout: TEST_TIMEOUT_MS });
  after(
    async () => {
      await releaseAll();
      await env.runtime?.close();
      await env.server?.close();
    },
    { timeout: TEST_TIMEOUT_MS },
  );
  return env;
}
