#!/usr/bin/env python3
"""Runs a GoogleTest program once, all its cases in one process, and leaves one
result file per case for the CTest test named after it (gtest_case_result.cmake).

    run_gtest_program.py --work DIR -- [EMULATOR...] PROGRAM

Fails only when the program did not come to its end (no report, or an exit
status that no failed case explains); the cases' own verdicts are their tests'."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree


def result_file(work, case):
    """Where the result of `case` ("Suite.Case", with "/" in typed and value
    cases) goes: the name with "/" spelled "~" (neither appears in a name)."""
    return os.path.join(work, "cases", case.replace("/", "~") + ".txt")


def case_blocks(output):
    """Each case's lines in the program's output, from its RUN line to its end."""
    blocks, current, lines = {}, None, []
    for line in output.splitlines():
        started = re.match(r"\[ RUN      \] (\S+)", line)
        if started:
            current, lines = started.group(1), []
        if current:
            lines.append(line)
            if re.match(r"\[ +(OK|FAILED|SKIPPED) +\] " + re.escape(current) + r"\b", line):
                blocks[current] = "\n".join(lines)
                current = None
    if current:
        blocks[current] = "\n".join(lines + ["(the program ended during this case)"])
    return blocks


def verdicts(report):
    """(name, verdict, failure messages) for each case the report lists."""
    for suite in ElementTree.parse(report).getroot().iter("testsuite"):
        for case in suite.iter("testcase"):
            name = f"{case.get('classname')}.{case.get('name')}"
            failures = [f.get("message", "") for f in case.findall("failure")]
            if failures:
                yield name, "failed", failures
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                yield name, "skipped", []
            elif case.get("status") == "run":
                yield name, "passed", []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "cases"))
    # A path relative to the working folder reads the same to a Windows program under Wine.
    report = os.path.relpath(os.path.join(args.work, "report.xml"))
    run = subprocess.run(args.command + ["--gtest_output=xml:" + report], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    output = run.stdout.decode("utf-8", "replace")
    print(output)
    if not os.path.exists(report):
        print(f"the program ended (exit {run.returncode}) before it wrote its report")
        return 1
    blocks = case_blocks(output)
    failed = 0
    for name, verdict, failures in verdicts(report):
        failed += verdict == "failed"
        with open(result_file(args.work, name), "w", encoding="utf-8") as f:
            f.write(verdict + "\n" + blocks.get(name, "\n".join(failures)) + "\n")
    if run.returncode != 0 and not failed:
        print(f"the program's exit status was {run.returncode}, with no case failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
