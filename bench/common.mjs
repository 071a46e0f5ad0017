// What the benchmarks share: medians and a clean per-run environment.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDisplay } from "../tests/e2e/harness.mjs";

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// A fresh home and data folders on the benchmark's display.
export function runEnv(display, extra = {}) {
  const home = mkdtempSync(join(tmpdir(), "palavero-bench-"));
  return {
    home,
    env: {
      ...display.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"), WEBKIT_DISABLE_DMABUF_RENDERER: "1", LANG: "C.UTF-8", ...extra,
    },
  };
}

// Runs each contender `runs` times on a display of its own, in alternating
// order so that neither always goes first; gives their figures by name.
export async function interleaved(runs, contenders, { pause = 0 } = {}) {
  const display = await startDisplay();
  const names = Object.keys(contenders);
  const results = Object.fromEntries(names.map((name) => [name, []]));
  try {
    for (let i = 0; i < runs; i++) {
      for (const name of i % 2 ? [...names].reverse() : names) {
        results[name].push(await contenders[name](display));
        await new Promise((r) => setTimeout(r, pause));
      }
    }
  } finally {
    await display.stop();
  }
  return results;
}
