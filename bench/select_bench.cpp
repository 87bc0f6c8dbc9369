// Translation speed of SELECT and INSERT statements as a client sends them: one statement per
// batch, reported as statements per second and MB/s of input text; the INSERT forms also alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "classesgram.h"
#include "translator.h"

namespace {

// Twenty-six batches with no trailing newlines: eighteen SELECT forms followed by eight INSERT
// forms. Parameter markers, temp tables and locking hints are included.
const wchar_t* const kCorpus[] = {
    L"SELECT TOP 10 o.id, o.total * 1.2 AS gross, c.name FROM dbo.orders o WITH (NOLOCK) "
    L"INNER JOIN customers c ON c.id = o.customer_id WHERE o.created >= '20240101' AND c.name LIKE 'A%' "
    L"ORDER BY o.total DESC",
    L"SELECT c.id, c.name, ISNULL(SUM(o.total), 0) AS spent, COUNT(o.id) AS orders FROM customers c "
    L"LEFT OUTER JOIN orders o ON o.customer_id = c.id AND o.state <> 'X' GROUP BY c.id, c.name "
    L"HAVING COUNT(o.id) > 3 ORDER BY spent DESC",
    L"SELECT p.code, p.title, (SELECT MAX(l.price) FROM order_lines l WHERE l.product_id = p.id) AS top_price "
    L"FROM products p WHERE p.id IN (SELECT product_id FROM stock WHERE qty > 0) AND p.deleted = 0",
    L"SELECT DISTINCT r.region, CONVERT(varchar(10), s.sold_on, 112) AS day_text, DATEPART(month, s.sold_on) AS m "
    L"FROM sales s JOIN regions r ON r.id = s.region_id WHERE s.sold_on BETWEEN '20240101' AND '20241231'",
    L"SELECT e.id, RTRIM(e.last_name) + ', ' + LTRIM(e.first_name) AS full_name, m.last_name AS manager "
    L"FROM employees e LEFT JOIN employees m ON m.id = e.manager_id WHERE e.active = 1 ORDER BY e.last_name, e.first_name",
    L"SELECT TOP 1 id, doc_no FROM documents WITH (UPDLOCK) WHERE kind = 3 AND posted = 0 ORDER BY doc_date",
    L"SELECT a.account_no, a.balance FROM accounts a WITH (TABLOCKX HOLDLOCK) WHERE a.branch_id = 17",
    L"SELECT d.dept, d.headcount, d.payroll / d.headcount AS avg_pay FROM (SELECT dept_id AS dept, COUNT(*) AS headcount, "
    L"SUM(salary) AS payroll FROM staff GROUP BY dept_id) d WHERE d.headcount > 0",
    L"SELECT id, name FROM suppliers WHERE country = 'DE' UNION ALL SELECT id, name FROM partners WHERE country = 'DE' "
    L"UNION SELECT id, title FROM vendors WHERE active = 1 ORDER BY name",
    L"SELECT w.code, i.sku, i.qty FROM warehouses w CROSS JOIN items i WHERE NOT EXISTS "
    L"(SELECT 1 FROM stock s WHERE s.warehouse_id = w.id AND s.item_id = i.id)",
    L"SELECT region, product, SUM(amount) FROM sales WHERE year_no = 2024 GROUP BY region, product WITH ROLLUP",
    L"SELECT CASE WHEN qty > 100 THEN 'bulk' WHEN qty > 10 THEN 'normal' ELSE 'small' END AS size_class, COUNT(*) AS n_orders "
    L"FROM order_lines GROUP BY CASE WHEN qty > 100 THEN 'bulk' WHEN qty > 10 THEN 'normal' ELSE 'small' END",
    L"SELECT t.id, t.subject, u.user_name FROM tickets t INNER JOIN users u ON u.id = t.owner_id "
    L"RIGHT JOIN queues q ON q.id = t.queue_id WHERE t.state IN (1, 2, 5) AND DATEDIFF(day, t.opened, GETDATE()) > 7",
    L"SELECT COUNT(*) FROM audit_log WHERE logged_at < DATEADD(day, -90, GETDATE()) AND SUBSTRING(source, 1, 3) = 'web'",
    L"SELECT 1 WHERE 'A' = 'a'",
    L"SELECT name, object_id('dbo.' + name) AS oid FROM sysobjects WHERE xtype = 'U' ORDER BY name",
    L"SELECT x.id, x.total INTO #recent FROM orders x WHERE x.created > DATEADD(day, -1, GETDATE())",
    L"SELECT h.id, l.line_no, l.amount FROM invoice_head h JOIN invoice_line l ON l.head_id = h.id "
    L"JOIN tax t ON t.code = l.tax_code AND t.valid_from <= h.issued WHERE h.customer_id = ? AND h.issued >= ?",
    // INSERT forms (kInsertCount of them, the last entries)
    L"INSERT INTO dbo.orders (customer_id, created, total, state) VALUES (?, GETDATE(), ?, 'N')",
    L"INSERT order_lines VALUES (10248, 11, 14.00, 12, 0)",
    L"INSERT INTO customers (name, city, credit) VALUES ('O''Brien & Sons', 'Riga', DEFAULT)",
    L"INSERT INTO #picked (id, qty) SELECT product_id, SUM(qty) FROM order_lines WHERE order_id = ? GROUP BY product_id",
    L"INSERT INTO audit_log (source, logged_at, message) VALUES ('web', DATEADD(day, -5, GETDATE()), "
    L"'user ' + CONVERT(varchar(10), ?) + ' logged in')",
    L"INSERT INTO archive.orders (id, customer_id, total) SELECT o.id, o.customer_id, o.total FROM orders o "
    L"JOIN customers c ON c.id = o.customer_id WHERE o.created < DATEADD(day, -365, GETDATE()) AND c.active = 0",
    L"INSERT INTO sessions DEFAULT VALUES",
    L"INSERT stock (warehouse_id, item_id, qty) VALUES (3, ?, CASE WHEN ? > 0 THEN ? ELSE 0 END)",
};
// This must equal the number of INSERT entries at the end of kCorpus. A larger value would pull
// SELECT entries into the INSERT run.
constexpr size_t kInsertCount = 8;

// Translates every corpus entry once per benchmark iteration and reports both statements and input
// characters processed.
void Translate(benchmark::State& state, const std::vector<std::wstring>& corpus) {
  // The input size is summed once, before timing starts, and is reused for the bytes figure.
  int64_t chars = 0;
  for (const auto& s : corpus) chars += static_cast<int64_t>(s.size());
  // A single output string is declared outside both loops and passed to every translation.
  std::wstring out;
  for (auto _ : state) {
    for (const auto& statement : corpus) {
      // Called before every statement, so each one is translated as its own batch rather than
      // after the one before it.
      kavra::BaseClass::reset_context();
      kavra::translatestring(statement, out);
      // Output beginning with "ERROR!" is treated as a failed translation. compare reads at most
      // the first six characters, so a shorter output simply fails to match.
      if (out.compare(0, 6, L"ERROR!") == 0) state.SkipWithError("a corpus statement does not translate");
      // Keeps the translated text live so the compiler cannot drop the translation as unused.
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Items count statements: 26 per iteration for BM_TranslateSelect and 8 for BM_TranslateInsert.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
  state.SetBytesProcessed(state.iterations() * chars);  // ASCII corpus: one byte per character
}

void BM_TranslateSelect(benchmark::State& state) {
  // The vector is built from the whole array, INSERT forms included, before Translate starts its
  // timed loop.
  Translate(state, std::vector<std::wstring>(std::begin(kCorpus), std::end(kCorpus)));
}
void BM_TranslateInsert(benchmark::State& state) {
  // Taking the last kInsertCount entries gives only the eight INSERT forms.
  Translate(state, std::vector<std::wstring>(std::end(kCorpus) - kInsertCount, std::end(kCorpus)));
}
// Both runs are reported in microseconds because each iteration translates a whole corpus of short
// statements.
BENCHMARK(BM_TranslateSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TranslateInsert)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs both registered benchmarks and accepts the library's command-line
// flags.
BENCHMARK_MAIN();
