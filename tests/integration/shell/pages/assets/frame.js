// Runs inside a frame of the test page and tries to reach the shell directly.
const out = { bridge: typeof window.__bridge, kind: location.search };
const handlers = window.webkit && window.webkit.messageHandlers;
const channel = handlers && handlers.qvBridge;
out.channel = !!channel;
const send = () => window.parent.postMessage(out, "*");
if (channel) {
  channel.postMessage({ token: "guessed", name: "get_status", args: "{}" }).then(
    (value) => { out.result = "answered:" + value; send(); },
    (e) => { out.result = "refused:" + (e && e.message !== undefined ? e.message : String(e)); send(); });
} else {
  send();
}
