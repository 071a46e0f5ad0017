#!/usr/bin/env bash
# Builds the demo web application and stages its standalone server as
# <stage>/resources/standalone, with the static files the standalone output
# leaves out (without them every script and /annotate.html answer 404).
# Usage: scripts/stage-web.sh <stage>/resources/standalone <directory of the node to build with>
set -euo pipefail
dest=$1
# The runtime that will serve it builds it too; npm itself runs on it.
export PATH="$2:$PATH"
cd "$(dirname "$0")/../web"
[ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund
export NEXT_TELEMETRY_DISABLED=1
npm run build -w apps/web --silent
app=apps/web
rm -rf "$dest.new"
cp -a "$app/.next/standalone" "$dest.new"
cp -a "$app/.next/static" "$dest.new/$app/.next/static"
cp -a "$app/public" "$dest.new/$app/public"
# Readable by all, writable by the owner only, whatever the umask was.
chmod -R u=rwX,go=rX "$dest.new"
rm -rf "$dest"
mv "$dest.new" "$dest"
