// The one entry point of the front-end tests: builds the page, then runs
// the unit tests and the Chromium page tests with node's test runner.

import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import { availableParallelism } from "node:os";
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

const filesOf = (folder) =>
  readdirSync(join(here, folder))
    .filter((name) => name.endsWith(".test.mjs"))
    .sort()
    .map((name) => join(here, folder, name));

const chromium = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
if (!existsSync(chromium)) {
  console.error(`Chromium not found at ${chromium}; the page tests need Debian's chromium package.`);
  process.exit(1);
}

// The unit tests run in node alone, in well under a second a file: the
// runner's limit, which bounds each file as well as each test, is far out of
// load's reach there.
const unit = run(["--test", "--test-timeout=120000", ...filesOf("unit")], here);

// Each page test file starts a browser of its own, which takes several
// cores: one file for every two cores this process may use, at most four.
// No runner limit here (it would bound the whole file): the harness gives
// every test, hook and browser action its own.
const concurrency = Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));
const page = run(["--test", `--test-concurrency=${concurrency}`, ...filesOf("page")], here);
process.exit(unit !== 0 ? unit : page);
