// The demo web application's stand-in sign-in provider.
import { test } from "node:test";
import assert from "node:assert/strict";
import { signInRedirect } from "../../web/apps/web/lib/demo-sign-in.mjs";

const ask = (query) => signInRedirect(new URL(`http://127.0.0.1:47816/api/demo-sign-in?${query}`));

test("sends the browser to the loopback port with a fresh code and the state as given", () => {
  const first = ask("port=43127&state=a%2Fb%20c");
  assert.equal(first.status, 302);
  const target = new URL(first.location);
  assert.equal(target.origin, "http://127.0.0.1:43127");
  assert.equal(target.pathname, "/callback");
  assert.equal(target.searchParams.get("state"), "a/b c");
  assert.match(target.searchParams.get("code"), /^[0-9a-f]{32}$/);
  assert.notEqual(new URL(ask("port=43127&state=x").location).searchParams.get("code"), target.searchParams.get("code"));
});

test("refuses what would not reach a loopback port", () => {
  for (const query of ["state=x", "port=0&state=x", "port=65536&state=x", "port=80.5&state=x", "port=@evil.example&state=x",
    "port=0080&state=x", "port=8080", `port=8080&state=${"s".repeat(257)}`])
    assert.equal(ask(query).status, 400, query);
});
