#!/usr/bin/env python3
"""The include rules: reads every #include "..." of the tree and fails, with
the file and line, where a file includes one its place may not include, or
where files of a watched folder include each other in a circle wider than a
class and its helper. The rules are in scripts/include_rules (its head says
how to read it); docs/architecture.md draws them.

  scripts/check_includes.py [--root DIR] [--rules FILE] [--graph PLACE]

--graph prints, for the places whose names start with PLACE, the arrows
between folders (how many includes each) and every circle of files, and
checks nothing. Exit status: 0 when the tree keeps the rules, 1 when it
does not (one line per fault), 2 when the rules cannot be read.
"""
import argparse
import collections
import fnmatch
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.cxx', '.inc')


class Rules:
    def __init__(self):
        self.places = []          # (pattern, name) in file order
        self.may = {}             # place -> [place patterns]
        self.test_may = {}        # place pattern -> [place patterns]
        self.test_files = []      # file patterns
        self.circles = []         # folder patterns
        self.ignore = []          # folder patterns never read
        self.legacy = {}          # file -> includes allowed until mended
        self.legacy_circles = []  # sets of files allowed to form a circle

    def place_of(self, path):
        """The place of a file: the longest folder pattern that holds it."""
        folder = os.path.dirname(path)
        best, best_len = None, -1
        for pattern, name in self.places:
            if pattern.endswith('/**'):
                base = pattern[:-3]
                hit = folder == base or folder.startswith(base + '/')
                length = len(base)
            else:
                hit = folder == pattern
                length = len(pattern) + 1  # an exact folder beats its /**
            if hit and length > best_len:
                best, best_len = name, length
        return best

    def is_test(self, path):
        return any(fnmatch.fnmatchcase(path, p) for p in self.test_files)

    def allowed(self, src_place, dst_place, test):
        if src_place == dst_place:
            return True
        pats = list(self.may.get(src_place, []))
        if test:
            for key, extra in self.test_may.items():
                if fnmatch.fnmatchcase(src_place, key):
                    pats += extra
        return any(fnmatch.fnmatchcase(dst_place, p) for p in pats)


def read_rules(path):
    rules = Rules()
    names = set()
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            words = line.split()
            kind, args = words[0], words[1:]
            try:
                if kind == 'place':
                    name, folders = args[0], args[1:]
                    if not folders:
                        raise ValueError('a place needs folders')
                    names.add(name)
                    rules.places += [(p.rstrip('/'), name) for p in folders]
                elif kind in ('may', 'test-may'):
                    if ':' not in line:
                        raise ValueError('expected "%s PLACE: PLACES"' % kind)
                    head, tail = line[len(kind):].split(':', 1)
                    src, dst = head.strip(), tail.split()
                    table = rules.may if kind == 'may' else rules.test_may
                    table.setdefault(src, []).extend(dst)
                elif kind == 'tests':
                    rules.test_files += args
                elif kind == 'circles':
                    rules.circles += [p.rstrip('/') for p in args]
                elif kind == 'legacy':
                    if ':' not in line:
                        raise ValueError('expected "legacy FILE: INCLUDES"')
                    head, tail = line[len(kind):].split(':', 1)
                    rules.legacy.setdefault(head.strip(), set()).update(
                        tail.split())
                elif kind == 'legacy-circle':
                    if len(args) < 3:
                        raise ValueError('a circle needs three files or more')
                    rules.legacy_circles.append(set(args))
                elif kind == 'ignore':
                    rules.ignore += [p.rstrip('/') for p in args]
                else:
                    raise ValueError('unknown rule "%s"' % kind)
            except (IndexError, ValueError) as e:
                sys.exit('%s:%d: %s' % (path, number, e or 'malformed rule'))
    for src in list(rules.may) + list(rules.test_may):
        if not any(fnmatch.fnmatchcase(n, src) for n in names):
            sys.exit('%s: no place matches "%s"' % (path, src))
    return rules


def tree_files(root, rules):
    """The tree's C and C++ files: git's list when the root is a checkout,
    else a walk (a copy or a fixture)."""
    files = None
    if os.path.exists(os.path.join(root, '.git')):
        try:
            out = subprocess.run(['git', '-C', root, 'ls-files', '--cached',
                                  '--others', '--exclude-standard'],
                                 capture_output=True, text=True, check=True)
            files = out.stdout.split('\n')
        except (OSError, subprocess.CalledProcessError):
            files = None
    if files is None:
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith('.')]
            rel = os.path.relpath(folder, root)
            files += [os.path.normpath(os.path.join(rel, n)) for n in names]
    for f in sorted(set(files)):
        if not f.endswith(SOURCES) or not os.path.isfile(os.path.join(root, f)):
            continue
        if any(f.startswith(p + '/') for p in rules.ignore):
            continue
        yield f


def read_includes(root, files):
    """(file, line, included path) for each quoted include naming a folder."""
    for f in files:
        with open(os.path.join(root, f), encoding='utf-8',
                  errors='replace') as src:
            for number, line in enumerate(src, 1):
                m = INCLUDE.match(line)
                if m and '/' in m.group(1):
                    yield f, number, os.path.normpath(m.group(1))


def unit(path):
    """A class's header and source count as one: the path without suffix."""
    return os.path.splitext(path)[0]


def circles(edges):
    """The strongly connected sets of more than one unit (Tarjan, iterative)."""
    index, low, on, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on.add(start)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in edges:
                    continue
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(edges[w]))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                group = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    group.append(w)
                    if w == v:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def in_patterns(path, patterns):
    folder = os.path.dirname(path)
    for p in patterns:
        if p.endswith('/**'):
            if folder == p[:-3] or folder.startswith(p[:-3] + '/'):
                return True
        elif folder == p:
            return True
    return False


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--root', default=os.path.dirname(here))
    parser.add_argument('--rules')
    parser.add_argument('--graph', metavar='PLACE')
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    rules_path = args.rules or os.path.join(root, 'scripts', 'include_rules')
    rules = read_rules(rules_path)

    files = list(tree_files(root, rules))
    faults = []
    unplaced = set()
    for f in files:
        if rules.place_of(f) is None:
            unplaced.add(f)
    for f in sorted(unplaced):
        faults.append('%s: no place of %s holds this file' %
                      (f, os.path.relpath(rules_path, root)))

    edges = collections.defaultdict(set)
    folder_arrows = collections.Counter()
    legacy_used = set()
    for f, number, target in read_includes(root, files):
        src = rules.place_of(f)
        dst = rules.place_of(target)
        if src is None or dst is None:
            continue  # a system or generated header, or reported above
        test = rules.is_test(f)
        if not rules.allowed(src, dst, test):
            if target in rules.legacy.get(f, ()):
                legacy_used.add((f, target))
                continue  # an old arrow, listed to be mended: not an edge
            faults.append('%s:%d: includes "%s": %s may not include %s' %
                          (f, number, target, src, dst))
        if test or rules.is_test(target):
            continue
        if in_patterns(f, rules.circles) and in_patterns(target, rules.circles):
            if unit(f) != unit(target):
                edges[unit(f)].add(unit(target))
                edges.setdefault(unit(target), set())
            if os.path.dirname(f) != os.path.dirname(target):
                folder_arrows[(os.path.dirname(f), os.path.dirname(target))] += 1

    found = circles(edges)
    if args.graph is not None:
        for (a, b), n in sorted(folder_arrows.items()):
            pa, pb = rules.place_of(a + '/x'), rules.place_of(b + '/x')
            if pa.startswith(args.graph) or pb.startswith(args.graph):
                print('%-45s -> %-45s %4d  (%s -> %s)' % (a, b, n, pa, pb))
        for group in found:
            print('circle of %d: %s' % (len(group), ' '.join(group)))
        return 0

    # A class and its helper may know each other; a wider circle may not,
    # unless it lies within an old one listed to be broken up.
    circles_used = {}  # list index -> the files of its circles found
    for group in found:
        if len(group) <= 2:
            continue
        old = [i for i, c in enumerate(rules.legacy_circles)
               if set(group) <= c]
        if old:
            circles_used.setdefault(old[0], set()).update(group)
            continue
        faults.append('%s: a circle of %d files: %s' %
                      (group[0], len(group), ' -> '.join(group)))
    for i, c in enumerate(rules.legacy_circles):
        if i not in circles_used:
            faults.append('%s: "legacy-circle %s" is no longer needed: '
                          'remove it or list the circle that is left' %
                          (os.path.relpath(rules_path, root),
                           ' '.join(sorted(c))))
            continue
        # A file that left the circle leaves its list too.
        for gone in sorted(c - circles_used[i]):
            faults.append('%s: "%s" of "legacy-circle %s ..." is no longer '
                          'in its circle: remove it from the list' %
                          (os.path.relpath(rules_path, root), gone,
                           ' '.join(sorted(c)[:2])))

    # The list of old arrows only shrinks: one that is gone leaves it.
    for f, targets in sorted(rules.legacy.items()):
        for target in sorted(targets):
            if (f, target) not in legacy_used:
                faults.append('%s: "legacy %s: %s" is no longer needed: '
                              'remove it' % (os.path.relpath(rules_path, root),
                                             f, target))

    for line in faults:
        print(line)
    if faults:
        print('%d include rule faults (scripts/include_rules)' % len(faults))
        return 1
    print('include rules kept: %d files' % len(files))
    return 0


if __name__ == '__main__':
    sys.exit(main())
