export const metadata = { title: "Palavero" };

export default function RootLayout({ children }) {
  return (
    <html lang="en">
      <body style={{ margin: 0, background: "#0f1115", color: "#e7e9ee",
        fontFamily: "system-ui, sans-serif" }}>
        {children}
      </body>
    </html>
  );
}
