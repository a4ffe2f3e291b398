// Overlay redraw cost in headless Chromium and the size of the built
// assets. Prints the figures; asserts nothing (goals: a redraw of 50 labels
// under 8 ms, the script under 100 KB).

import { readFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

import { defaultPreferences, distDir, launchBrowser, openPage, startServer } from "./harness.mjs";

const LABELS = 50;
const WARMUP = 20;
const ROUNDS = 150;
// Views arrive at most once per captured frame, one frame per 60 ms: pace
// the redraws so that fading labels are removed as they would be.
const PACE_MS = 60;

const PHRASES = [
  "Looking for 2 more for the party quest!",
  "Guild notice: raid starts at 9",
  "On my way, save me a spot",
  "Merchant: Finest goods in town!",
  "Does anyone have a spare healing potion?",
  "GG, well played everyone",
];

function makeView(sequence, round, fresh, verticalEvery = 10) {
  const labels = [];
  for (let i = 0; i < LABELS; i++) {
    const column = i % 5;
    const row = Math.floor(i / 5);
    const jitter = (round * 7 + i * 3) % 5;
    const vertical = verticalEvery > 0 && i % verticalEvery === verticalEvery - 1;
    labels.push({
      vertical,
      text: `${fresh ? `r${round} ` : ""}${PHRASES[i % PHRASES.length]} #${i}`,
      bbox: vertical
        ? { x: 40 + column * 250 + jitter, y: 20 + row * 70, width: 30, height: 120 }
        : { x: 20 + column * 250 + jitter, y: 10 + row * 70 + jitter, width: 210, height: 24 },
      line_height: 24,
      background: [0, 0, 0],
      foreground: "#ffffff",
    });
  }
  return {
    revision: 1,
    sequence,
    style: "cover",
    mode: "screen",
    width: 1280,
    height: 720,
    zone: { x: 0, y: 0, width: 1280, height: 720 },
    labels,
    boxes: [],
  };
}

function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = samples.reduce((sum, v) => sum + v, 0) / samples.length;
  return `mean ${mean.toFixed(2)} ms, median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms`;
}

async function measure(page, scenario, texts) {
  return page.evaluate(
    async ({ texts, scenario, warmup, pace }) => {
      const samples = [];
      for (const [index, text] of texts.entries()) {
        const start = performance.now();
        window.__bridgeDeliver(text);
        // the layout that the next paint needs is part of the cost
        void document.body.offsetHeight;
        const elapsed = performance.now() - start;
        if (index >= warmup) samples.push(elapsed);
        await new Promise((resolve) => setTimeout(resolve, pace));
      }
      return { scenario, samples, elements: document.querySelectorAll(".source-label").length };
    },
    { texts, scenario, warmup: WARMUP, pace: PACE_MS },
  );
}

async function main() {
  const assets = await readdir(join(distDir, "assets"));
  for (const name of assets.sort()) {
    const bytes = await readFile(join(distDir, "assets", name));
    console.log(`asset ${name}: ${bytes.length} bytes (${(bytes.length / 1024).toFixed(1)} KB), gzip ${gzipSync(bytes).length} bytes`);
  }

  const server = await startServer();
  const runtime = await launchBrowser();
  try {
    const p = await openPage(runtime, server.origin, {
      query: "view=overlay",
      viewport: { width: 1280, height: 720 },
      reducedMotion: "no-preference",
      responses: { get_preferences: { result: defaultPreferences } },
      waitFor: "overlay_ready",
    });
    const version = runtime.browser.version();
    console.log(
      `browser: Chromium ${version}, ${LABELS} labels per view (every tenth vertical unless said), ` +
        `${ROUNDS} measured redraws after ${WARMUP} warm-up, one every ${PACE_MS} ms`,
    );

    let sequence = 1;
    const envelope = (payload) => JSON.stringify({ event: "screen", payload });

    const moved = [];
    for (let round = 0; round < WARMUP + ROUNDS; round++) moved.push(envelope(makeView(sequence++, round, false)));
    const move = await measure(p.page, "same labels moved", moved);

    const horizontal = [];
    for (let round = 0; round < WARMUP + ROUNDS; round++) horizontal.push(envelope(makeView(sequence++, round, false, 0)));
    const flat = await measure(p.page, "same labels moved, none vertical", horizontal);

    const replaced = [];
    for (let round = 0; round < WARMUP + ROUNDS; round++) replaced.push(envelope(makeView(sequence++, round, true)));
    const replace = await measure(p.page, "all labels new (create + fade out)", replaced);

    const replacedFlat = [];
    for (let round = 0; round < WARMUP + ROUNDS; round++) replacedFlat.push(envelope(makeView(sequence++, round, true, 0)));
    const replaceFlat = await measure(p.page, "all labels new, none vertical", replacedFlat);

    const prefs = [];
    for (let round = 0; round < WARMUP + ROUNDS; round++) {
      prefs.push(JSON.stringify({ event: "preferences", payload: { ...defaultPreferences, font_size: 14 + (round % 20) } }));
    }
    const restyle = await measure(p.page, "preferences redraw", prefs);

    for (const { scenario, samples, elements } of [move, flat, replace, replaceFlat, restyle]) {
      console.log(`redraw, ${scenario}: ${summary(samples)} (${elements} label elements in the page)`);
    }
    await p.close();
  } finally {
    await runtime.close();
    await server.close();
  }
}

await main();
