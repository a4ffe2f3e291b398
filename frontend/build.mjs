// Builds the front end into dist/: index.html, favicon.svg and the script
// and style sheet under assets/ with names that carry a fingerprint of their
// content, so the page and the assets the shell embeds always agree.

import { createHash } from "node:crypto";
import { mkdir, readFile, rm, writeFile, copyFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, "dist");

// Engines of the shell's web view (WebKitGTK 2.50) and of the test browser.
const TARGET = ["es2022", "safari17", "chrome120"];

function fingerprint(bytes) {
  return createHash("sha256").update(bytes).digest("hex").slice(0, 8);
}

async function bundle(entry, loader) {
  const result = await esbuild.build({
    entryPoints: [join(root, entry)],
    bundle: true,
    minify: true,
    format: loader === "js" ? "esm" : undefined,
    target: TARGET,
    legalComments: "none",
    charset: "utf8",
    write: false,
    logLevel: "silent",
  });
  return result.outputFiles[0].contents;
}

export async function build() {
  const [script, style, page] = await Promise.all([
    bundle("src/main.js", "js"),
    bundle("styles/index.css", "css"),
    readFile(join(root, "index.html"), "utf8"),
  ]);
  const scriptPath = `/assets/index-${fingerprint(script)}.js`;
  const stylePath = `/assets/index-${fingerprint(style)}.css`;

  await rm(dist, { recursive: true, force: true });
  await mkdir(join(dist, "assets"), { recursive: true });
  await writeFile(join(dist, scriptPath), script);
  await writeFile(join(dist, stylePath), style);
  await copyFile(join(root, "public", "favicon.svg"), join(dist, "favicon.svg"));
  await writeFile(join(dist, "index.html"), page.replace("%SCRIPT%", scriptPath).replace("%STYLE%", stylePath));
  return { scriptPath, stylePath, scriptBytes: script.length, styleBytes: style.length };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    const { scriptPath, stylePath, scriptBytes, styleBytes } = await build();
    console.log(`dist${scriptPath} ${scriptBytes} bytes`);
    console.log(`dist${stylePath} ${styleBytes} bytes`);
  } catch (failure) {
    console.error(failure.message ?? failure);
    process.exit(1);
  }
}
