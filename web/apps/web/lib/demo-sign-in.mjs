// A stand-in sign-in provider: it "signs in" at once and sends the browser
// back to the desktop app's one-shot loopback port with a code and the
// state the app chose. It only ever redirects to 127.0.0.1.
// Web Crypto only: the lesson page imports this module too.

export const SIGN_IN_PATH = "/api/demo-sign-in";
export const CALLBACK_PATH = "/callback";

// { status: 302, location } or { status: 400, text }.
export function signInRedirect(url) {
  const port = url.searchParams.get("port") ?? "";
  const state = url.searchParams.get("state") ?? "";
  if (!/^[1-9][0-9]{0,4}$/.test(port) || Number(port) > 65535)
    return { status: 400, text: "port must be a number from 1 to 65535" };
  if (state === "" || state.length > 256) return { status: 400, text: "state must be 1 to 256 characters" };
  const target = new URL(`http://127.0.0.1:${port}${CALLBACK_PATH}`);
  const code = crypto.getRandomValues(new Uint8Array(16));
  target.searchParams.set("code", Array.from(code, (b) => b.toString(16).padStart(2, "0")).join(""));
  target.searchParams.set("state", state);
  return { status: 302, location: target.href };
}
