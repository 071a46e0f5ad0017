import { lessonNotes, NOTES_FILE_NAME } from "../../../lib/lesson-notes.mjs";

export const dynamic = "force-dynamic";

const body = new TextEncoder().encode(lessonNotes());

export function GET() {
  return new Response(body, {
    headers: {
      "content-type": "text/plain; charset=utf-8",
      "content-length": String(body.byteLength),
      "content-disposition": `attachment; filename="${NOTES_FILE_NAME}"`,
      "cache-control": "no-store",
    },
  });
}
