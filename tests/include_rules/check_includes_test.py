#!/usr/bin/env python3
"""The include check's own test: scripts/check_includes.py run on small
trees made here with the project's rules (scripts/include_rules, its list of
old arrows left out), each keeping or breaking one rule. A broken rule must
fail the check with the file and line of the include; a kept one must pass.
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(SOURCE, 'scripts', 'check_includes.py')
RULES = os.path.join(SOURCE, 'scripts', 'include_rules')

# A tree that keeps the rules: one file in each of the client's layers, each
# including the one below it, and the ground.
GOOD = {
    'platform/base/loop.h': [],
    'interfaces/plexa.h': ['platform/base/loop.h'],
    'common/utils/text.h': ['platform/base/loop.h'],
    'client/common/zembra_thread.h': ['platform/base/loop.h'],
    'client/prefs/pref_service.h': ['client/common/zembra_thread.h'],
    'client/profiles/profile.h': ['client/prefs/pref_service.h'],
    'client/coresync/status_tray_handler.h': [
        'client/profiles/profile.h', 'interfaces/plexa.h'],
    'client/coresync/status_tray_handler.cpp': [
        'client/coresync/status_tray_handler.h'],
    'client/finder/data/folder_data_provider.h': [
        'client/coresync/status_tray_handler.h'],
    'client/qui/views/kit.h': ['client/common/zembra_thread.h'],
    'client/qui/views/status_icon/status_tray_win.h': [
        'client/qui/views/kit.h', 'client/coresync/status_tray_handler.h'],
    'client/finder/finder.h': ['client/finder/data/folder_data_provider.h'],
    'client/app/zembra_main.cpp': [
        'client/qui/views/status_icon/status_tray_win.h',
        'client/finder/finder.h'],
    'engine/core/engine.h': ['interfaces/plexa.h', 'common/utils/text.h'],
    'tests/cloud_server/server.cpp': ['platform/base/loop.h'],
    'shell/common/client.h': ['platform/base/loop.h'],
    # A test may include what it tests above its own layer.
    'client/coresync/status_tray_test.cpp': [
        'client/qui/views/status_icon/status_tray_win.h'],
}


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write('// %s\n#pragma once\n\n' % os.path.basename(path))
            for target in includes:
                f.write('#include "%s"\n' % target)
    rules_dir = os.path.join(root, 'scripts')
    os.makedirs(rules_dir, exist_ok=True)
    with open(RULES) as src, \
            open(os.path.join(rules_dir, 'include_rules'), 'w') as dst:
        # The old arrows name files of the real tree.
        dst.writelines(l for l in src if not l.startswith('legacy'))


def run(files):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        done = subprocess.run([sys.executable, CHECK, '--root', root],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def planted(path, target, into=GOOD):
    """The good tree with one include more, as the last line of `path`."""
    files = {p: list(i) for p, i in into.items()}
    files.setdefault(path, []).append(target)
    return files


def line_of(path, files):
    # Two lines of head, a blank, then one line per include.
    return 3 + len(files[path])


class IncludeRulesCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, out = run(GOOD)
        self.assertEqual(code, 0, out)
        self.assertIn('include rules kept', out)

    def test_each_broken_rule_fails_with_its_file_and_line(self):
        cases = [
            # The model includes a window (the planted include of the
            # issue): the tray's handler and the browser's data side.
            ('client/coresync/status_tray_handler.cpp',
             'client/qui/views/status_icon/status_tray_win.h',
             'client.model may not include client.windows'),
            ('client/finder/data/folder_data_provider.h',
             'client/finder/finder.h',
             'client.model may not include client.windows'),
            # The model includes the kit; the kit includes the model.
            ('client/coresync/status_tray_handler.h',
             'client/qui/views/kit.h',
             'client.model may not include client.kit'),
            ('client/qui/views/kit.h',
             'client/coresync/status_tray_handler.h',
             'client.kit may not include client.model'),
            # The bottom includes the app; the preferences the model.
            ('client/common/zembra_thread.h', 'client/app/zembra_main.cpp',
             'client.base may not include client.app'),
            ('client/prefs/pref_service.h',
             'client/coresync/status_tray_handler.h',
             'client.prefs may not include client.model'),
            # The preferences include the profiles above them.
            ('client/prefs/pref_service.h', 'client/profiles/profile.h',
             'client.prefs may not include client.profiles'),
            # Outside the client: a module includes another module, the
            # ground includes a module, the test cloud includes the client,
            # the shell includes the engine.
            ('engine/core/engine.h', 'client/common/zembra_thread.h',
             'engine may not include client.base'),
            ('common/utils/text.h', 'engine/core/engine.h',
             'common may not include engine'),
            ('platform/base/loop.h', 'interfaces/plexa.h',
             'platform may not include interfaces'),
            ('tests/cloud_server/server.cpp',
             'client/common/zembra_thread.h',
             'tests.cloud may not include client.base'),
            ('shell/common/client.h', 'engine/core/engine.h',
             'shell may not include engine'),
        ]
        for path, target, why in cases:
            with self.subTest(path=path, target=target):
                files = planted(path, target)
                code, out = run(files)
                self.assertEqual(code, 1, out)
                self.assertIn('%s:%d: includes "%s": %s' %
                              (path, line_of(path, files), target, why), out)

    def test_a_circle_wider_than_a_class_and_its_helper_fails(self):
        pair = planted('client/coresync/status_tray_handler.h',
                       'client/coresync/status_tray_handler_helper.h')
        pair['client/coresync/status_tray_handler_helper.h'] = [
            'client/coresync/status_tray_handler.h']
        code, out = run(pair)
        self.assertEqual(code, 0, out)  # two files: a class and its helper

        ring = planted('client/coresync/a.h', 'client/coresync/b.h', pair)
        ring['client/coresync/b.h'] = ['client/coresync/c.h']
        ring['client/coresync/c.h'] = ['client/coresync/a.h']
        code, out = run(ring)
        self.assertEqual(code, 1, out)
        self.assertIn('client/coresync/a: a circle of 3 files: '
                      'client/coresync/a -> client/coresync/b -> '
                      'client/coresync/c', out)

    def test_an_old_circle_is_allowed_only_as_wide_as_it_is(self):
        ring = planted('client/coresync/a.h', 'client/coresync/b.h')
        ring['client/coresync/b.h'] = ['client/coresync/c.h']
        ring['client/coresync/c.h'] = ['client/coresync/a.h']
        ring['client/coresync/d.h'] = ['client/coresync/a.h']

        def check(listed):
            with tempfile.TemporaryDirectory() as root:
                write_tree(root, ring)
                with open(os.path.join(root, 'scripts', 'include_rules'),
                          'a') as f:
                    f.write('legacy-circle %s\n' % ' '.join(
                        'client/coresync/' + n for n in listed))
                done = subprocess.run([sys.executable, CHECK, '--root', root],
                                      capture_output=True, text=True)
                return done.returncode, done.stdout

        code, out = check('abc')
        self.assertEqual(code, 0, out)
        # d includes the circle but is not in it: the list must lose it.
        code, out = check('abcd')
        self.assertEqual(code, 1, out)
        self.assertIn('"client/coresync/d" of "legacy-circle', out)
        self.assertIn('no longer in its circle', out)

    def test_a_file_no_place_holds_fails(self):
        code, out = run(planted('nowhere/thing.h', 'platform/base/loop.h'))
        self.assertEqual(code, 1, out)
        self.assertIn('nowhere/thing.h: no place', out)

    def test_an_old_arrow_is_allowed_only_while_it_is_there(self):
        files = planted('client/coresync/status_tray_handler.cpp',
                        'client/qui/views/kit.h')
        legacy = ('legacy client/coresync/status_tray_handler.cpp: '
                  'client/qui/views/kit.h\n')
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            with open(os.path.join(root, 'scripts', 'include_rules'),
                      'a') as f:
                f.write(legacy)
            cmd = [sys.executable, CHECK, '--root', root]
            done = subprocess.run(cmd, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout)
            # Mended: the entry must go too.
            write_tree(root, GOOD)
            with open(os.path.join(root, 'scripts', 'include_rules'),
                      'a') as f:
                f.write(legacy)
            done = subprocess.run(cmd, capture_output=True, text=True)
            self.assertEqual(done.returncode, 1, done.stdout)
            self.assertIn('is no longer needed', done.stdout)


if __name__ == '__main__':
    unittest.main()
