import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

/** @type {import('next').NextConfig} */
export default {
  output: "standalone",
  // The workspace root, so the server lands at standalone/apps/web/server.js.
  outputFileTracingRoot: join(here, "../.."),
  // The image library is not used: pages ship no optimised images.
  outputFileTracingExcludes: { "*": ["../../node_modules/sharp/**", "../../node_modules/@img/**"] },
  images: { unoptimized: true },
  poweredByHeader: false,
  // The server runs from where the package put it, which is not writable:
  // rendered pages are cached in memory, never written beside the server.
  experimental: { isrFlushToDisk: false },
};
