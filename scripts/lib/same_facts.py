#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Compares a fact written in more than one place with the place it lives.

The keys and the options live in docs/USING.md, in tables between
"<!-- NAME -->" and "<!-- end of NAME -->"; the README and the manual page
carry them too. The manual page is read as mandoc renders it (its HTML), so
the comparison sees the words a reader sees, whatever the troff markup.

  same_facts.py table A.md NAME B.md            the two tables hold the same rows
  same_facts.py manual A.md NAME page.1 SECTION the table and the page's tagged
                                                paragraphs in SECTION agree
  same_facts.py packages A.md NAME SCRIPTS_DIR -- PACKAGE...
      every package named has a row in the table, and every row names a
      package that a file under SCRIPTS_DIR names

Prints what differs and exits 1 when a comparison fails.
"""

import difflib
import html.parser
import os
import re
import subprocess
import sys


class Failure(Exception):
    pass


def plain(markdown):
    """The words of a Markdown table cell, without its markup."""
    text = markdown.replace("\\|", "|").replace("`", "").replace("*", "")
    return " ".join(text.split())


def table_rows(path, name):
    """The (first cell, second cell) rows of the marked table in a Markdown file."""
    start, end = f"<!-- {name} -->", f"<!-- end of {name} -->"
    with open(path, encoding="utf-8") as file:
        lines = [line.strip() for line in file]
    if start not in lines or end not in lines:
        raise Failure(f"{path}: no table marked {start} ... {end}")
    body = lines[lines.index(start) + 1 : lines.index(end)]
    rows = [line for line in body if line.startswith("|")]
    if len(rows) < 3 or not re.fullmatch(r"\|(\s*:?-+:?\s*\|)+", rows[1]):
        raise Failure(f"{path}: the text marked {start} is not a table with rows")
    cells = [re.split(r"(?<!\\)\|", row.strip("|")) for row in rows[2:]]
    if any(len(row) != 2 for row in cells):
        raise Failure(f"{path}: every row marked {start} must have two cells")
    return [(plain(term), plain(text)) for term, text in cells]


class TaggedParagraphs(html.parser.HTMLParser):
    """Collects the <dt>/<dd> pairs of one section of mandoc's HTML."""

    def __init__(self, section):
        super().__init__()
        self.section = section
        self.in_section = False
        self.heading = None
        self.field = None
        self.found = False
        self.entries = []

    def handle_starttag(self, tag, attrs):
        if tag == "h1":
            self.heading = ""
        elif self.in_section and tag in ("dt", "dd"):
            self.field = tag
            if tag == "dt":
                self.entries.append(["", ""])

    def handle_endtag(self, tag):
        if tag == "section":
            self.in_section = False
        elif tag == "h1" and self.heading is not None:
            self.in_section = " ".join(self.heading.split()) == self.section
            self.found = self.found or self.in_section
            self.heading = None
        elif tag in ("dt", "dd"):
            self.field = None

    def handle_data(self, data):
        if self.heading is not None:
            self.heading += data
        elif self.field and self.entries:
            self.entries[-1][0 if self.field == "dt" else 1] += data


def manual_entries(page, section):
    rendered = subprocess.run(
        ["mandoc", "-T", "html", page], check=True, capture_output=True, text=True
    ).stdout
    parser = TaggedParagraphs(section)
    parser.feed(rendered)
    if not parser.found:
        raise Failure(f"{page}: no section {section}")
    return [(" ".join(term.split()), " ".join(text.split())) for term, text in parser.entries]


def same_rows(expected, expected_name, actual, actual_name):
    def lines(rows):
        return [f"{term}: {text}" for term, text in rows]

    if expected != actual:
        diff = difflib.unified_diff(lines(expected), lines(actual), expected_name, actual_name, lineterm="")
        raise Failure("\n".join(diff))


def named_in_scripts(package, scripts):
    word = re.compile(r"(?<![\w.+-])" + re.escape(package) + r"(?![\w.+-])")
    for folder, _, names in os.walk(scripts):
        for name in names:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as file:
                if word.search(file.read()):
                    return True
    return False


def check_packages(markdown, name, scripts, packages):
    rows = table_rows(markdown, name)
    explained = {}
    for names, _ in rows:
        for package in re.findall(r"[a-z0-9][a-z0-9.+-]+", names):
            explained[package] = True
    problems = [f"{package}: installed by the scripts, but {markdown} gives no reason"
                for package in dict.fromkeys(packages) if package not in explained]
    problems += [f"{package}: explained in {markdown}, but no script names it"
                 for package in explained if not named_in_scripts(package, scripts)]
    if problems:
        raise Failure("\n".join(problems))


def main(args):
    try:
        if len(args) == 4 and args[0] == "table":
            _, first, name, second = args
            same_rows(table_rows(first, name), first, table_rows(second, name), second)
        elif len(args) == 5 and args[0] == "manual":
            _, markdown, name, page, section = args
            same_rows(table_rows(markdown, name), markdown, manual_entries(page, section),
                      f"{page} ({section})")
        elif len(args) >= 5 and args[0] == "packages" and args[4] == "--":
            check_packages(args[1], args[2], args[3], args[5:])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Failure as failure:
        print(failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
