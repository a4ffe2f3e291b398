// Stand-in page used by builds made before the front end is built: it says so,
// and answers the overlay's ready handshake so that the native side works.
const app = document.getElementById("app");
const view = new URLSearchParams(location.search).get("view") || "";
const title = document.createElement("h1");
title.textContent = "Quindaveral";
const note = document.createElement("p");
note.textContent = "This build carries no front end. Build frontend/ and configure again.";
app.append(title, note);
document.body.className = view === "" ? "control" : view;
if (window.__bridge && view === "overlay") window.__bridge.invoke("overlay_ready", {}).catch(() => {});
