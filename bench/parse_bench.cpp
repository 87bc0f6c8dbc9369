// Tokenizing and parsing speed on a large mixed Transact-SQL batch (MB/s of input text).
#include <benchmark/benchmark.h>

#include <string>

#include "engine.h"

namespace {

// Nine statements, each ending in a newline so that repeated copies stay on separate lines. The
// newline also ends the trailing line comment in the CASE entry, so it cannot swallow the
// statement that follows it.
const wchar_t* const kStatements[] = {
    L"SELECT TOP 10 o.id, o.total * 1.2 AS gross, c.name FROM dbo.orders o WITH (NOLOCK) "
    L"INNER JOIN customers c ON c.id = o.customer_id WHERE o.created >= '20240101' AND c.name LIKE 'A%' "
    L"ORDER BY o.total DESC\n",
    L"INSERT INTO audit (id, who, what) VALUES (1, N'admin', 'update of orders')\n",
    L"UPDATE orders SET total = total + 10, note = 'late' WHERE id IN (SELECT id FROM late_orders) \n",
    L"DELETE FROM sessions WHERE last_seen < DATEADD(day, -30, GETDATE())\n",
    L"IF EXISTS (SELECT 1 FROM sysobjects WHERE name = 'x') BEGIN SELECT @n = COUNT(*) FROM x END "
    L"ELSE SELECT @n = 0\n",
    L"WHILE @i < 10 BEGIN SET @i = @i + 1 IF @i = 5 BREAK END\n",
    L"SELECT CASE WHEN a IS NULL THEN 0 ELSE CONVERT(int, a) END, ISNULL(b, '') + RTRIM(c) FROM t "
    L"/* a comment */ -- and a line comment\n",
    L"CREATE TABLE #work (id INT IDENTITY(1,1) PRIMARY KEY, name VARCHAR(50) NOT NULL, amount MONEY NULL)\n",
    L"SELECT a, SUM(b) FROM t GROUP BY a WITH ROLLUP HAVING SUM(b) > 100\n",
};

std::wstring MixedBatch(size_t min_chars) {
  // The header declares @n and @i, which the IF and WHILE statements use. It appears once at the
  // top, however many rounds follow it.
  std::wstring batch = L"DECLARE @n INT, @i INT\n";
  // Whole rounds of kStatements are appended until the size reaches min_chars. The batch therefore
  // overshoots by up to one round and always ends on a complete statement.
  while (batch.size() < min_chars)
    for (const wchar_t* s : kStatements) batch += s;
  return batch;
}

void BM_TokenizeAndParse(benchmark::State& state) {
  // The argument is the minimum length in characters. The batch is built once, outside the timed
  // loop.
  const std::wstring batch = MixedBatch(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    kavra::TokenStruct* tree = nullptr;
    int code = kavra::Parse(batch.c_str(), static_cast<int>(batch.size()), 0, 0, &tree);
    // A nonzero code marks the benchmark as failed, but DeleteTokens still runs for this
    // iteration's tree.
    if (code != 0) state.SkipWithError("the batch does not parse");
    kavra::DeleteTokens(tree);
  }
  // batch.size() counts wchar_t characters, so the reported MB/s means millions of characters, not
  // bytes of storage.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(batch.size()));
}
// The two runs use a batch of at least 4096 characters and one of at least 1048576 characters.
BENCHMARK(BM_TokenizeAndParse)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_Tokenize(benchmark::State& state) {
  const std::wstring batch = MixedBatch(1 << 20);
  const int length = static_cast<int>(batch.size());
  for (auto _ : state) {
    // Position, line, column and symbol are reset on each iteration, so every pass tokenizes the
    // batch from its start.
    int pos = 0, line = 1, column = 1, symbol = 0;
    while (wchar_t* t = kavra::RetrieveToken(batch.c_str(), length, &pos, &line, &column, &symbol)) free(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
