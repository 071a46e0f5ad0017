// What the benchmarks share: medians and a clean per-run environment.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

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
