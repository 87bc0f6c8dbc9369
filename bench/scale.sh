#!/usr/bin/env bash
# Time and peak memory of translating large and hostile batches, each under a 1 MB stack
# (ulimit -s 1024), through the command-line front end over translate().
#   bench/scale.sh BUILD_DIR [MB ...]      (default sizes: 1 10 50)
# Prints one line per batch: input bytes, seconds, peak resident memory, memory per input byte,
# output bytes.
set -euo pipefail
build=${1:?build folder}; shift || true
sizes=("$@"); [ ${#sizes[@]} -gt 0 ] || sizes=(1 10 50)
tool=$build/console/kavra-translate
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

python3 - "$work" "${sizes[@]}" <<'PY'
import sys
work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
mixed = [
  "SELECT o.[Order ID], c.CompanyName, o.OrderDate FROM Orders o INNER JOIN Customers c ON c.CustomerID = o.CustomerID WHERE o.[Order ID] = 10248\n",
  "UPDATE [Order Details] SET Quantity = Quantity + 1, Discount = 0.05 WHERE OrderID = 10248 AND ProductID = 11\n",
  "DELETE FROM Shippers WHERE ShipperID = 9 AND CompanyName LIKE 'Speedy%'\n",
  "SELECT TOP 10 ProductName, UnitPrice * 1.2 AS Gross FROM Products WITH (NOLOCK) WHERE CategoryID IN (1, 2, 3) ORDER BY UnitPrice DESC\n",
  "IF EXISTS (SELECT * FROM Employees WHERE EmployeeID = 5) SELECT LastName, FirstName FROM Employees WHERE EmployeeID = 5 ELSE SELECT 'none'\n",
  "SELECT CategoryID, COUNT(*), SUM(UnitsInStock) FROM Products GROUP BY CategoryID HAVING COUNT(*) > 2\n",
  "SELECT ISNULL(Region, 'n/a'), CASE WHEN Country = 'USA' THEN 1 ELSE 0 END FROM Suppliers WHERE City <> 'Paris'\n",
]
def write(name, text):
    open(f"{work}/{name}", "w").write(text)
for mb in sizes:
    out, n, i = [], 0, 0
    while n < mb * 1000000:
        s = mixed[i % len(mixed)]; out.append(s); n += len(s); i += 1
    write(f"mixed_{mb}MB", "".join(out))
write("in_list_300000", "SELECT a FROM t WHERE a IN (0" + ",1" * 299999 + ")")
write("go_100000", "SELECT 1" + "\nGO\nSELECT 1" * 99999)
body = "UPDATE [Order Details] SET Quantity = Quantity + 1 WHERE OrderID = 10248 SELECT 'it''s', a FROM t WHERE b = 'x' "
write("nested_if_30", "IF 1 = 1 BEGIN " * 30 + body + "END " * 30)
write("nested_if_30_declare", "DECLARE @n INT " + "IF @n = 1 BEGIN " * 30 + body + "END " * 30)
write("subqueries_32", "SELECT a FROM t WHERE a IN (" * 32 + "SELECT 1" + ")" * 32)
PY

printf '%-22s %12s %9s %12s %10s %12s\n' batch "input B" seconds "peak KB" "B per B" "output B"
for f in $(ls -rS "$work" | grep -v "^time$"); do
  in=$(stat -c %s "$work/$f")
  (ulimit -s 1024; /usr/bin/time -o "$work/time" -f "%e %M" "$tool" "$work/$f" > "$work/$f.out" 2>/dev/null) || true
  read -r secs kb < "$work/time"
  out=$(stat -c %s "$work/$f.out")
  printf '%-22s %12d %9s %12s %10.1f %12d\n' "$f" "$in" "$secs" "$kb" "$(awk "BEGIN { print $kb * 1024 / $in }")" "$out"
  rm -f "$work/$f.out"
done
