// The one entry point of the front-end tests: builds the page, then runs
// the unit tests and the Chromium page tests with node's test runner.

import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const frontend = join(here, "..", "..", "frontend");

function run(args, cwd) {
  const result = spawnSync(process.execPath, args, { cwd, stdio: "inherit" });
  if (result.error) throw result.error;
  return result.status ?? 1;
}

const built = run(["build.mjs"], frontend);
if (built !== 0) process.exit(built);

const files = ["unit", "page"].flatMap((folder) =>
  readdirSync(join(here, folder))
    .filter((name) => name.endsWith(".test.mjs"))
    .sort()
    .map((name) => join(here, folder, name)),
);

const chromium = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
if (!existsSync(chromium)) {
  console.error(`Chromium not found at ${chromium}; the page tests need Debian's chromium package.`);
  process.exit(1);
}

// Each page test file starts its own browser: keep a few at a time on a
// shared machine. Every test carries its own time-out as well.
process.exit(run(["--test", "--test-concurrency=3", "--test-timeout=60000", ...files], here));
