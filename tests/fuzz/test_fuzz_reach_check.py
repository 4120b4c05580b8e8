#!/usr/bin/env python3
"""The reach check against coverage reports in libFuzzer's form: each case a report, a reach list,
and what the check must say."""

import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

SRC = "/src/api"
# Functions in the order libFuzzer lists them; the full listing below follows the same order.
REPORT = f"""INFO: Seed: 1
#3	DONE   cov: 10 ft: 10 corp: 3/30b lim: 4 exec/s: 0 rss: 40Mb
COVERAGE:
COVERED_FUNC: hits: 3 edges: 3/4 SearchFileInfoListThread::deliverResult(QByteArray const&) {SRC}/SearchFileInfoListThread.cpp:40
  UNCOVERED_PC: {SRC}/SearchFileInfoListThread.cpp:44
UNCOVERED_FUNC: hits: 0 edges: 0/5 FileInfoListThread::deliverResult(QByteArray const&) {SRC}/FileInfoListThread.cpp:20
COVERED_FUNC: hits: 2 edges: 1/2 FileInfoListThread::deliverOwnReading(QByteArray const&)::$_0::operator()(int) const {SRC}/FileInfoListThread.cpp:61
  UNCOVERED_PC: {SRC}/FileInfoListThread.cpp:63
UNCOVERED_FUNC: hits: 0 edges: 0/2 FileInfoListThread::deliverOwnReading(QByteArray const&) {SRC}/FileInfoListThread.cpp:60
COVERED_FUNC: hits: 5 edges: 4/6 (anonymous namespace)::Marker::read(QString const&) const {SRC}/Marker.cpp:10
  UNCOVERED_PC: {SRC}/Marker.cpp:14
  UNCOVERED_PC: {SRC}/Marker.cpp:15
COVERED_FUNC: hits: 4 edges: 3/3 ikcp_input {SRC}/ikcp.c:750
COVERED_FUNC: hits: 4 edges: 2/3 ikcp_input_more {SRC}/ikcp.c:900
  UNCOVERED_PC: {SRC}/ikcp.c:905
FULL COVERAGE:
U 44
C 40 41 42
U 20 21 22 23 24
C
U 63
C 61
U 60 62
C
U 14 15 15
C 10 11 12 15
U
C 750 751 760
U 905
C 900 901
"""

CASES = [
    # (name, reach list, exit code, what must be said, what must not be said)
    ("a whole name that ran", "SearchFileInfoListThread::deliverResult(\n", 0, "every listed function", ""),
    ("a suffix of another name is not the name", "FileInfoListThread::deliverResult(\n", 1,
     "FileInfoListThread::deliverResult( is never entered", ""),
    ("a lambda inside is not the function", "FileInfoListThread::deliverOwnReading(\n", 1,
     "FileInfoListThread::deliverOwnReading( is never entered", ""),
    ("after a qualifier and an anonymous namespace", "Marker::read(\n", 0, "every listed function", ""),
    ("a C name is whole, not a prefix", "ikcp_input\n", 0, "every listed function", ""),
    ("a prefix of a name is no name", "ikcp_inp\n", 1, "ikcp_inp names no function", ""),
    ("a line that ran", "ikcp_input | ikcp.c:751\n", 0, "every listed function", ""),
    ("a line where one of several points ran", "Marker::read( | Marker.cpp:15\n", 0, "every listed function", ""),
    ("a line that did not run", "Marker::read( | Marker.cpp:14\n", 1, "Marker::read( does not run Marker.cpp:14", ""),
    ("a line with no point", "ikcp_input | ikcp.c:752\n", 1,
     "ikcp_input has no coverage point at ikcp.c:752", ""),
    ("a line of another function's file", "ikcp_input | Marker.cpp:11\n", 1,
     "ikcp_input has no coverage point at Marker.cpp:11", ""),
    ("comments and blank lines", "# a comment\n\nikcp_input   # why\n", 0, "every listed function", ""),
    ("every failure named, the passing ones not", "ikcp_input\nFileInfoListThread::deliverResult(\nikcp_inp\n", 1,
     "FileInfoListThread::deliverResult( is never entered", "reach: t: ikcp_input "),
]


def run(report_text, listing):
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "reach.txt")
        reach = os.path.join(folder, "t.reach")
        with open(report, "w") as out:
            out.write(report_text)
        with open(reach, "w") as out:
            out.write(listing)
        done = subprocess.run([sys.executable, CHECK, "t", report, reach], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    failed = 0
    for name, listing, code, said, unsaid in CASES:
        got, text = run(REPORT, listing)
        if got != code or said not in text or (unsaid and unsaid in text):
            print(f"FAIL {name}: exit {got} (wanted {code}), said:\n{text}")
            failed += 1
    # A full listing that does not line up with the functions is no proof of a line.
    got, text = run(REPORT.replace("U 905\nC 900 901\n", ""), "ikcp_input | ikcp.c:751\n")
    if got != 1 or "does not line up" not in text:
        print(f"FAIL short full listing: exit {got}, said:\n{text}")
        failed += 1
    # No coverage at all: the target never ran its seeds.
    got, text = run("INFO: Seed: 1\n==1==ERROR: AddressSanitizer\n", "ikcp_input\n")
    if got != 1 or "printed no coverage" not in text:
        print(f"FAIL no coverage: exit {got}, said:\n{text}")
        failed += 1
    print(f"{len(CASES) + 2 - failed} of {len(CASES) + 2} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
