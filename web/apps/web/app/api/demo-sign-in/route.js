import { signInRedirect } from "../../../lib/demo-sign-in.mjs";

export const dynamic = "force-dynamic";

export function GET(request) {
  const answer = signInRedirect(new URL(request.url));
  const headers = { "cache-control": "no-store" };
  if (answer.status === 302) return new Response(null, { status: 302, headers: { ...headers, location: answer.location } });
  return new Response(answer.text, { status: answer.status, headers: { ...headers, "content-type": "text/plain; charset=utf-8" } });
}
