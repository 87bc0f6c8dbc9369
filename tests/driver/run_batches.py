#!/usr/bin/python3
"""Runs SQL Server script files through pyodbc the way the SQL Server tools do: each file is cut
into batches at the lines that hold GO alone, and each batch is sent as one statement. Prints
"-- batch N of FILE" before each batch, then every result set (values joined by "|", NULL as
nothing) and every error as "[SQLSTATE]message". Exits 1 when a batch failed.
    run_batches.py CONNECTION-STRING FILE..."""
import re
import sys

import pyodbc


def batches(path):
    batch = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if re.fullmatch(r"\s*GO\s*", line, re.IGNORECASE):
                yield "".join(batch)
                batch = []
            else:
                batch.append(line)
    if "".join(batch).strip():
        yield "".join(batch)


def text(value):
    return "" if value is None else str(value)


def main():
    conn = pyodbc.connect(sys.argv[1], autocommit=True)
    cursor = conn.cursor()
    failed = False
    for path in sys.argv[2:]:
        for number, batch in enumerate(batches(path), 1):
            print("-- batch %d of %s" % (number, path.rsplit("/", 1)[-1]))
            try:
                cursor.execute(batch)
                while True:
                    if cursor.description:
                        for row in cursor.fetchall():
                            print("|".join(text(v) for v in row))
                    if not cursor.nextset():
                        break
            except pyodbc.Error as e:
                failed = True
                state = e.args[0] if e.args else "HY000"
                message = e.args[1] if len(e.args) > 1 else str(e)
                print("[%s]%s" % (state, message))
            sys.stdout.flush()
    conn.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
