#!/usr/bin/env python3
"""Copies the Markdown pages into a folder for Doxygen, with the links made Doxygen's.

usage: doxygen-pages.py ROOT OUT PAGE...

The pages are written for the repository's web view: anchors are the headings' own
slugs and links name files. Doxygen knows neither, so in the copies each page gets a
label (its file name, lower case, without ".md"), each heading the label
PAGE-SLUG, and each link to a page or heading becomes a reference to that label.
Pictures are named by file name alone (docs/Doxyfile's IMAGE_PATH holds their
folders); a link to any other file of the tree becomes its path in code; a code
span with a backslash, a double quote or "::", which Doxygen reads as an escape,
the start of a quoted text or a link request, becomes HTML code.
The pages themselves stay as they are.
"""
import os
import re
import sys


def slug(heading):
    heading = heading.strip().lower()
    heading = re.sub(r"[^\w\- ]", "", heading)
    return heading.replace(" ", "-")


def html_code(text):
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    return text.replace("\\", "\\\\").replace("::", "\\::")


def label_of(path):
    return os.path.splitext(os.path.basename(path))[0].lower()


def convert(path, root, labels):
    here = os.path.dirname(path)
    page = labels[path]
    out = []
    fenced = False
    seen = {}
    for line in open(path, encoding="utf-8").read().split("\n"):
        if line.startswith("```"):
            fenced = not fenced
            out.append(line)
            continue
        if fenced:
            out.append(line)
            continue
        heading = re.match(r"^(#{1,6}) +(.+?)\s*$", line)
        if heading and not re.search(r"\{#[^}]+\}$", heading.group(2)):
            if len(heading.group(1)) == 1:
                line = "%s {#%s}" % (line.rstrip(), page)
            else:
                base = slug(heading.group(2))
                n = seen.get(base, 0)
                seen[base] = n + 1
                anchor = base if n == 0 else "%s-%d" % (base, n)
                line = "%s {#%s-%s}" % (line.rstrip(), page, anchor)

        def link(match):
            bang, text, target = match.group(1), match.group(2), match.group(3)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                return match.group(0)
            file_part, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(here, file_part)) if file_part else path
            if bang:
                return "![%s](%s)" % (text, os.path.basename(file_part))
            if resolved in labels:
                target_label = labels[resolved] + ("-" + anchor if anchor else "")
                return "[%s](#%s)" % (text, target_label)
            repository_path = os.path.relpath(resolved, root)
            if text.strip("`") == repository_path:
                return "`%s`" % repository_path
            return "%s (`%s`)" % (text, repository_path)

        # A link inside a code span is text: left alone.
        spans = [m.span() for m in re.finditer(r"`[^`]*`", line)]

        def outside_code(match):
            if any(start < match.start() < end for start, end in spans):
                return match.group(0)
            return link(match)

        line = re.sub(r"(!?)\[([^\]]*)\]\(([^)\s]+)\)", outside_code, line)
        # Doxygen reads "\`" as an escaped backquote, a double quote in a code span as the
        # start of a quoted text that hides the span's end, and "::name" as a link request:
        # such spans are written as HTML code, escaped.
        line = re.sub(r"`([^`]*(?:[\\\"]|::)[^`]*)`", lambda m: "<tt>%s</tt>" % html_code(m.group(1)), line)
        out.append(line)
    return "\n".join(out)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    out = sys.argv[2]
    paths = [os.path.normpath(os.path.join(root, p)) for p in sys.argv[3:]]
    labels = {p: label_of(p) for p in paths}
    os.makedirs(out, exist_ok=True)
    for path in paths:
        with open(os.path.join(out, os.path.basename(path)), "w", encoding="utf-8") as copy:
            copy.write(convert(path, root, labels))


if __name__ == "__main__":
    main()
