#!/usr/bin/env python3
"""player_readme.py <README.md> <version>: the player's part of the README
(between <!-- player:begin --> and <!-- player:end -->) as plain text, for
README-PLAYER.txt in the player's archive.

A player opens it in Notepad, so nothing of Markdown is left: the first line
is the product's name and version with what it does (from the README's
title), headings are underlined, code marks and emphasis are dropped, links
keep their address in brackets, code blocks are indented, tables become
aligned columns, and every line fits in 79 characters. Lines end in LF here;
scripts/package.sh turns them into CRLF."""
import re
import sys
import textwrap

WIDTH = 79


def inline(text):
    text = re.sub(r"!?\[([^\]]*)\]\(([^)]*)\)", r"\1 (\2)", text)
    text = text.replace("**", "").replace("`", "")
    return text


def wrap(text, first, rest):
    return textwrap.wrap(inline(text), WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def cells(row):
    return [inline(c.strip()) for c in row.strip().strip("|").split("|")]


def table(rows):
    """Aligned columns under a dashed rule; the last column wraps under itself."""
    header, body = cells(rows[0]), [cells(r) for r in rows[2:]]
    right = [c.strip().endswith(":") for c in cells(rows[1])]
    widths = [max(len(r[i]) for r in [header] + body) for i in range(len(header) - 1)]
    lead = sum(widths) + 2 * len(widths)
    last = max(20, WIDTH - lead)
    out = []
    for n, r in enumerate([header] + body):
        fixed = "".join((c.rjust(w) if right[i] else c.ljust(w)) + "  " for i, (c, w) in enumerate(zip(r, widths)))
        pieces = textwrap.wrap(r[-1], last, break_long_words=False, break_on_hyphens=False) or [""]
        out.append((fixed + pieces[0]).rstrip())
        out.extend((" " * lead + p).rstrip() for p in pieces[1:])
        if n == 0:
            out.append("-" * min(WIDTH, lead + max(len(x[-1]) for x in [header] + body)))
    return out


def convert(lines, title):
    out = [title, "=" * len(title)]
    i = 0
    listed = False  # the last block was an item of a list
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        was_listed, listed = listed, False
        if line.startswith("```"):
            i += 1
            out.append("")
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(("    " + lines[i]).rstrip())
                i += 1
            i += 1
            continue
        heading = re.match(r"^(#{1,6})\s+(.*)$", line)
        if heading:
            text = inline(heading.group(2))
            out += ["", text, ("=" if len(heading.group(1)) <= 2 else "-") * len(text)]
            i += 1
            continue
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i])
                i += 1
            out += [""] + table(rows)
            continue
        item = re.match(r"^(\s*)([-*]|\d+\.)\s+(.*)$", line)
        # A paragraph or a list item: its lines up to a blank line, a
        # heading, a table, a code block or the next item, wrapped again.
        text = item.group(3) if item else line.strip()
        i += 1
        while (i < len(lines) and lines[i].strip() and not re.match(r"^(#|\||```|\s*([-*]|\d+\.)\s)", lines[i])):
            text += " " + lines[i].strip()
            i += 1
        if item:
            indent, marker = item.group(1), item.group(2) + " "
            # Items of one list stay together; the list is set off by a blank line.
            out += ([] if was_listed else [""]) + wrap(text, indent + marker, indent + " " * len(marker))
            listed = True
        else:
            out += [""] + wrap(text, "", "")
    return out


def main():
    readme, version = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    name, _, what = next(l[2:] for l in lines if l.startswith("# ")).partition(":")
    title = f"{name} {version}:{what}" if what else f"{name} {version}"
    try:
        begin = lines.index("<!-- player:begin -->")
        end = lines.index("<!-- player:end -->")
    except ValueError:
        sys.exit("player_readme: no player part in " + readme)
    sys.stdout.write("\n".join(convert(lines[begin + 1:end], inline(title))) + "\n")


if __name__ == "__main__":
    main()
