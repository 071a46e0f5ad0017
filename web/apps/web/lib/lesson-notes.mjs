// The demo's lesson notes: a plain-text vocabulary list of a few hundred
// kilobytes, the same bytes on every request.
const WORDS = [
  ["hello", "привет"], ["thank you", "спасибо"], ["please", "пожалуйста"], ["book", "книга"], ["window", "окно"],
  ["lesson", "урок"], ["teacher", "учитель"], ["student", "ученик"], ["question", "вопрос"], ["answer", "ответ"],
];

export const NOTES_FILE_NAME = "lesson-notes.txt";

export function lessonNotes(lines = 12000) {
  const out = ["Palavero lesson notes", ""];
  for (let i = 0; i < lines; i++) {
    const [en, ru] = WORDS[i % WORDS.length];
    out.push(`${String(i + 1).padStart(5, " ")}. ${en} — ${ru}`);
  }
  return out.join("\n") + "\n";
}
