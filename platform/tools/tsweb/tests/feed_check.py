"""Checks an Atom feed as a feed reader reads it: it parses cleanly and has
the elements Atom requires of a feed and of each entry.  Prints one line per
entry ("entry NUMBER TITLE"); exits 1 with the reasons when something is
missing."""
import re
import sys

import feedparser

d = feedparser.parse(sys.argv[1])
problems = []
if d.bozo:
    problems.append("does not parse cleanly: %r" % d.bozo_exception)
if d.version != "atom10":
    problems.append("is not Atom 1.0 but %r" % d.version)
for key in ("id", "title", "updated"):
    if not d.feed.get(key):
        problems.append("the feed has no %s" % key)
ids = set()
for e in d.entries:
    for key in ("id", "title", "updated"):
        if not e.get(key):
            problems.append("an entry has no %s: %r" % (key, e))
    if not (e.get("author") or d.feed.get("author")):
        problems.append("an entry has no author: %r" % e.get("id"))
    if not e.get("link"):
        problems.append("an entry has no link: %r" % e.get("id"))
    if not e.get("id", "").startswith("tag:"):
        problems.append("an entry's id is no tag: URI: %r" % e.get("id"))
    if e.get("id") in ids:
        problems.append("two entries share the id %r" % e.get("id"))
    ids.add(e.get("id"))
    m = re.search(r":article-([0-9]+)-", e.get("id", ""))
    print("entry %s %s" % (m.group(1) if m else "?", e.get("title")))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
