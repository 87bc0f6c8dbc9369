#!/usr/bin/python3
"""The same ODBC application through pyodbc: one statement per input line, every result set
(values joined by "|", NULL as nothing), the row count of a result without columns ("rows
affected: N", when the driver knows it) and errors as "[SQLSTATE]message". Text after a tab on
the line is the values of the statement's parameter markers, one per tab.
    odbc_client.py CONNECTION-STRING < statements"""
import re
import sys

import pyodbc


def text(value):
    return "" if value is None else str(value)


def main():
    try:
        conn = pyodbc.connect(sys.argv[1], autocommit=True)
    except pyodbc.Error as e:
        report(e)
        return 1
    cursor = conn.cursor()
    for line in sys.stdin:
        line = line.rstrip("\r\n")
        if not line:
            continue
        statement, *params = line.split("\t")
        try:
            cursor.execute(statement, *params)
            while True:
                if cursor.description:
                    for row in cursor.fetchall():
                        print("|".join(text(v) for v in row))
                elif cursor.rowcount >= 0:
                    print("rows affected: %d" % cursor.rowcount)
                if not cursor.nextset():
                    break
        except pyodbc.Error as e:
            report(e)
        sys.stdout.flush()
    conn.close()
    return 0


def report(error):
    state = error.args[0] if error.args else "HY000"
    message = error.args[1] if len(error.args) > 1 else str(error)
    # pyodbc writes "[STATE] message (native) (SQLFunction)"
    message = re.sub(r"^\[[0-9A-Z]{5}\] ", "", message)
    message = re.sub(r" \(-?\d+\) \(SQL\w+\)$", "", message)
    print("[%s]%s" % (state, message))


if __name__ == "__main__":
    sys.exit(main())
