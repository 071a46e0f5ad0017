// Readiness: the desktop shell accepts this server only when the body is
// exactly the nonce it gave it.
export const dynamic = "force-dynamic";

export function GET() {
  return new Response(process.env.PALAVERO_SIDECAR_NONCE ?? "", {
    status: 200,
    headers: { "content-type": "text/plain; charset=utf-8", "cache-control": "no-store" },
  });
}
