#!/usr/bin/env python3
"""Checks that each HTML file given is a well-formed page as the phone page makes them: a
doctype, every element closed in order (void elements aside), no script, lang="bg", UTF-8, a
viewport, one h1. Prints each fault with its file; exits 1 when there is any."""

import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}


class Check(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.faults, self.stack, self.seen = [], [], {}
        self.doctype = False

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def handle_starttag(self, tag, attrs):
        self.seen[tag] = self.seen.get(tag, 0) + 1
        a = dict(attrs)
        if tag == "html" and a.get("lang") != "bg":
            self.faults.append("html without lang=bg")
        if tag == "meta" and "charset" in a and a["charset"].lower() != "utf-8":
            self.faults.append("charset " + a["charset"])
        if tag == "meta" and a.get("name") == "viewport":
            self.seen["viewport"] = 1
        if tag == "meta" and a.get("charset", "").lower() == "utf-8":
            self.seen["utf-8"] = 1
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.faults.append("self-closed <%s/>" % tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            self.faults.append("end tag of void <%s>" % tag)
        elif not self.stack or self.stack[-1] != tag:
            self.faults.append("</%s> closes %s" % (tag, self.stack[-1] if self.stack else "nothing"))
        else:
            self.stack.pop()

    def finish(self):
        self.close()
        if self.stack:
            self.faults.append("left open: " + " ".join(self.stack))
        if not self.doctype:
            self.faults.append("no <!DOCTYPE html>")
        for tag in ("html", "head", "body", "title", "h1"):
            if self.seen.get(tag) != 1:
                self.faults.append("%d <%s>" % (self.seen.get(tag, 0), tag))
        for need in ("viewport", "utf-8"):
            if need not in self.seen:
                self.faults.append("no " + need + " meta")
        if "script" in self.seen:
            self.faults.append("a <script> element")
        return self.faults


bad = 0
for name in sys.argv[1:]:
    check = Check()
    with open(name, encoding="utf-8") as f:
        check.feed(f.read())
    for fault in check.finish():
        print(name + ": " + fault)
        bad = 1
sys.exit(bad)
