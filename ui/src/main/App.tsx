export function App() {
  return (
    <main className="home">
      <h1 className="home__title">Vocadra</h1>
      <p className="home__tagline">голос в текст</p>
    </main>
  );
}
