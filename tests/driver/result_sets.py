#!/usr/bin/python3
"""Result sets through pyodbc as an application reads them: one statement per input line; for each
result its column names and Python types, then its rows (values joined by "|", NULL as nothing),
"rows affected: N" for a result without columns, "[SQLSTATE]message" for an error, after which
the next result is still asked for (SQL Server sends the results after an error). The line COMMIT
commits (pyodbc's connection.commit()).
    result_sets.py CONNECTION-STRING autocommit|manual < statements"""
import re
import sys

import pyodbc


def text(value):
    return "" if value is None else str(value)


def report(error):
    state = error.args[0] if error.args else "HY000"
    message = error.args[1] if len(error.args) > 1 else str(error)
    message = re.sub(r"^\[[0-9A-Z]{5}\] ", "", message)
    message = re.sub(r" \(-?\d+\) \(SQL\w+\)$", "", message)
    print("[%s]%s" % (state, message.split(";")[0]))


def show(cursor):
    if cursor.description:
        print("columns: " + ", ".join("%s %s" % (d[0], d[1].__name__) for d in cursor.description))
        for row in cursor.fetchall():
            print("|".join(text(v) for v in row))
    elif cursor.rowcount >= 0:
        print("rows affected: %d" % cursor.rowcount)


def main():
    conn = pyodbc.connect(sys.argv[1], autocommit=sys.argv[2] == "autocommit")
    cursor = conn.cursor()
    for line in sys.stdin:
        line = line.rstrip("\r\n")
        if not line:
            continue
        print("> " + line)
        if line == "COMMIT":
            conn.commit()
            continue
        try:
            cursor.execute(line)
            show(cursor)
        except pyodbc.Error as e:
            report(e)
        for _ in range(20):
            try:
                if not cursor.nextset():
                    break
                show(cursor)
            except pyodbc.Error as e:
                report(e)
        sys.stdout.flush()
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
