#!/usr/bin/python3
"""The same ODBC application through pyodbc: one statement per input line, every result set
(values joined by "|", NULL as nothing) and errors as "[SQLSTATE]message".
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
        try:
            cursor.execute(line)
            while True:
                if cursor.description:
                    for row in cursor.fetchall():
                        print("|".join(text(v) for v in row))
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
