// Cost of translate() per statement on OLTP batches as drivers send them: one statement per batch
// (key lookups with bracketed names, two-table joins, TOP with ORDER BY, UPDATE and DELETE with
// WHERE, INSERT VALUES with parameter markers, a short DECLARE batch), through the library's
// exported entry point, code-page conversions and side results included.
//   translate_cost [REPETITIONS]
// Prints the time per statement (median of 7 rounds) and MB/s of input text. Under
//   valgrind --tool=callgrind --collect-atstart=no translate_cost N
// only the measured rounds are counted (a warm-up round runs first), so the instructions per
// statement are callgrind's total divided by the count this program prints (bench/speed.sh does
// that).
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "translator/kavra.h"

namespace {

const char* const kCorpus[] = {
    // key lookups with bracketed names
    "SELECT [CustomerID], [CompanyName], [ContactName] FROM [dbo].[Customers] WHERE [CustomerID] = ?",
    "SELECT o.[OrderID], o.[OrderDate], o.[Freight] FROM [Orders] o WHERE o.[OrderID] = 10248",
    "SELECT [UnitPrice], [UnitsInStock] FROM [Products] WITH (NOLOCK) WHERE [ProductID] = ?",
    // two-table joins
    "SELECT o.OrderID, c.CompanyName FROM Orders o INNER JOIN Customers c ON c.CustomerID = o.CustomerID "
    "WHERE o.OrderID = ?",
    "SELECT d.[ProductID], p.[ProductName], d.[Quantity] FROM [Order Details] d JOIN [Products] p "
    "ON p.[ProductID] = d.[ProductID] WHERE d.[OrderID] = ?",
    // TOP with ORDER BY
    "SELECT TOP 10 [ProductName], [UnitPrice] FROM [Products] WHERE [CategoryID] = ? ORDER BY [UnitPrice] DESC",
    "SELECT TOP 1 OrderID FROM Orders WHERE CustomerID = 'ALFKI' ORDER BY OrderDate DESC",
    // UPDATE and DELETE with WHERE
    "UPDATE [Products] SET [UnitsInStock] = [UnitsInStock] - ? WHERE [ProductID] = ?",
    "UPDATE Orders SET ShippedDate = GETDATE(), Freight = ? WHERE OrderID = ?",
    "DELETE FROM [Order Details] WHERE [OrderID] = ? AND [ProductID] = ?",
    // INSERT VALUES with parameter markers
    "INSERT INTO [Order Details] ([OrderID], [ProductID], [UnitPrice], [Quantity], [Discount]) VALUES (?, ?, ?, ?, ?)",
    "INSERT INTO Orders (CustomerID, EmployeeID, OrderDate) VALUES (?, ?, GETDATE())",
    // a short DECLARE batch
    "DECLARE @n INT SELECT @n = COUNT(*) FROM [Orders] WHERE [CustomerID] = ? SELECT @n",
};
constexpr size_t kCount = sizeof kCorpus / sizeof kCorpus[0];

// One round over the corpus; false when a statement does not translate.
bool Round() {
  for (const char* sql : kCorpus) {
    char* out = nullptr;
    TranslationInfo info{};
    const int n = translate(sql, &out, &info);
    const bool ok = n > 0 && out && std::strncmp(out, "ERROR!", 6) != 0;
    if (!ok) std::fprintf(stderr, "does not translate: %s\n%s\n", sql, out ? out : "(null)");
    std::free(out);
    std::free(info.table_list);
    std::free(info.lock_text);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long repetitions = argc > 1 ? std::max(1L, std::atol(argv[1])) : 2000;
  size_t bytes = 0;
  for (const char* sql : kCorpus) bytes += std::strlen(sql);
  set_session_id(4242);
  if (!Round()) return 1;  // warm-up: first-call costs (caches, lazy binding) stay out

  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  for (long r = 0; r < repetitions; ++r)
    if (!Round()) return 1;
  CALLGRIND_TOGGLE_COLLECT;
  const long statements = repetitions * static_cast<long>(kCount);
  std::printf("statements %ld\n", statements);
  if (RUNNING_ON_VALGRIND) return 0;

  std::vector<double> per_statement;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (long r = 0; r < repetitions; ++r)
      if (!Round()) return 1;
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    per_statement.push_back(took.count() / static_cast<double>(statements));
  }
  std::sort(per_statement.begin(), per_statement.end());
  const double median = per_statement[per_statement.size() / 2];
  std::printf("time per statement: %.2f us (median of 7 rounds; min %.2f, max %.2f)\n", median,
              per_statement.front(), per_statement.back());
  std::printf("throughput: %.1f MB/s of input text (%zu bytes in %zu statements)\n",
              static_cast<double>(bytes) / kCount / median, bytes, kCount);
  return 0;
}
