#!/usr/bin/env python3
"""Building a large project with the default settings (syntax check and minifying on) through
Ctrl+B: the status line says "Building…" at once and tells the progress, the window answers
while the build runs (its menu opens), a second Ctrl+B during the build is answered with one
more build after it, each build ends with a status line of its own, the built site is there with a minified
script that parses, and quitting during a build ends the application normally. File ▸ New Resource…
refuses js-class.js, a name the libraries need, saying why; a built page another program changed is
refused by every Ctrl+B, kept as the user wrote it, and listed in the outline."""

import os
import re
import shutil
import subprocess
import sys
import time

import krdesktop as kd
import panes

# Large enough that a first build still runs while the journey opens a menu (about a second),
# however fast the machine: a build of 150 pages once took under a second on eight free cores.
PAGES = 450
# A project that takes longer to open than the launch waits before it shows the gallery or
# reopens the last project.
SLOW_TO_OPEN_PAGES = 600
OBJECTS_PER_PAGE = 40
FINISHED = re.compile(r"^Build (\d+) finished at ")


def page_xml(p):
    """A page of 40 objects: controls of several kinds, a function in every four."""
    lines = [f'    <KRPage id="page{p}" title="Page {p}">', "      <KRContents>",
             f'        <JQMHeaderToolbar id="header" title="Page {p}"/>']
    for o in range(1, OBJECTS_PER_PAGE + 1):
        place = f'top="{o * 48}" left="4" width="300"'
        handler = f'"f{(o // 4 + 1) * 4}"'
        if o % 4 == 0:
            lines.append(f'        <KRFunction id="f{o}" serverFunction="No" arguments="event">\n'
                         f'\tvar x = "{p}-{o}";\n\tif (x.length > 3) {{\n\t\tx = x + "!";\n\t}}\n\treturn x;\n'
                         "</KRFunction>")
        elif o % 3 == 0:
            lines.append(f'        <JQMButton id="c{o}" {place} value="Button {o}" onClick={handler}/>')
        elif o % 3 == 1:
            lines.append(f'        <KRLabel id="c{o}" {place} onClick={handler}>Label {o} of page {p}</KRLabel>')
        else:
            lines.append(f'        <JQMTextbox id="c{o}" {place} label="Field {o}" placeholder="Type"/>')
    lines += ["      </KRContents>", "    </KRPage>"]
    return "\n".join(lines)


def make_project(desktop, name, pages=PAGES):
    folder = os.path.join(desktop.home, "Documents", name + ".krproj")
    os.makedirs(os.path.join(folder, "kr-web"))
    pages = "\n".join(page_xml(p) for p in range(1, pages + 1))
    with open(os.path.join(folder, "project.xml"), "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<KRProjectDocument>\n'
                  '  <KRProject JQMVersion="1.4" designTarget="iPhone" startPage="page1"/>\n'
                  f"  <KRPages>\n{pages}\n  </KRPages>\n</KRProjectDocument>\n")
    return folder


def only_the_project(desktop, name):
    """The project named on the command line is the one window there is, once the launch's
    second has passed: no gallery or blank project beside it (a first start), and not a second
    window of the same project (a returning user, whose last project it is)."""
    time.sleep(1.5)
    shown = sorted(w.name for w in desktop.windows() if w.name != "Offscreen")
    kd.check(shown == [name], f"the windows after opening {name} from the command line are {shown}")


def press_build(desktop, status=None, telling="Building"):
    """Ctrl+B at a person's pace. With the status line: returns the text it holds once it holds
    `telling` (read from the moment the key goes down; a person holds a key 80-150 ms) and how
    long after the key its picture on screen changed, which is what a person sees, and how long
    the window then took to answer through the accessibility bus (which waits while the window
    takes the project's copy)."""
    seen, changed_after, answered_after = None, None, None
    rect = status.rect if status is not None else None
    before = desktop.grab(rect).bgrx if status is not None else None
    hold = desktop.input.press_time()
    with desktop.input.held(["ctrl"]):
        desktop.input.key_down("b")
        pressed = time.monotonic()
        down = True

        def release(at_once=False):
            # Let go after a person's press, however long the screen takes to change: a key
            # held past the repeat delay would press Ctrl+B again and again.
            nonlocal down
            if down and (at_once or time.monotonic() - pressed >= hold):
                desktop.input.key_up("b")
                down = False
        if status is not None:
            while changed_after is None and time.monotonic() - pressed < 30:
                release()
                if desktop.grab(rect).bgrx != before:
                    changed_after = time.monotonic() - pressed
                    time.sleep(max(0.0, hold - changed_after))
                    release(at_once=True)
                    asked = time.monotonic()
                    _ = status.rect
                    answered_after = time.monotonic() - asked
                else:
                    time.sleep(0.002)
            while seen is None and time.monotonic() - pressed < 5:
                text = status.acc.description
                if telling in text:
                    seen = text
                else:
                    time.sleep(0.005)
        time.sleep(max(0.0, hold - (time.monotonic() - pressed)))
        release(at_once=True)
    return seen, changed_after, answered_after


def building_shown_at_once(desktop, shown, changed_after, answered_after):
    """The status line says "Building…" on screen before the window takes its copy of the
    project, however large: within 100 ms of Ctrl+B, or, where a busy machine takes longer to
    draw anything, while the window is still taking the copy (it then answers later than the
    status line changed after the key; drawn only once the copy was taken, the status line
    changes late and the window answers at once)."""
    kd.check(shown is not None, "the status line did not say that the project is building")
    kd.check(changed_after is not None, "the status line did not change on screen after Ctrl+B")
    desktop.log(f"the status line changed on screen {changed_after * 1000:.0f} ms after the key, to {shown!r}; "
                f"the window answered {answered_after * 1000:.0f} ms after that")
    kd.check(changed_after <= 0.1 or answered_after > changed_after,
             f"the status line changed on screen only {changed_after * 1000:.0f} ms after Ctrl+B, once the window "
             f"had taken its copy of the project (it answered {answered_after * 1000:.0f} ms later)")


def building(desktop):
    name = "Big"
    folder = make_project(desktop, name)
    web = os.path.join(folder, "kr-web")
    desktop.launch(folder)
    window = kd.project_window(desktop, name)
    desktop.activate_if_needed(window)
    surface = kd.design_surface(desktop, window)
    kd.wait_until(lambda: kd.element_with_text(surface, "Button 3"), "the first page drawn on the design surface")
    status = desktop.wait_for(window, "label", "Status", "the status line")
    only_the_project(desktop, name)
    desktop.screenshot("opened")

    # The first build: nothing checked or minified yet.
    pressed = press_build(desktop, status)
    desktop.screenshot("building")
    building_shown_at_once(desktop, *pressed)
    shown = pressed[0]

    # A second Ctrl+B during the build is taken: one more build follows this one.
    queued, _, _ = press_build(desktop, status, "another build follows")
    desktop.log(f"after the second Ctrl+B: {queued!r}")
    kd.check(queued is not None and queued.startswith("Building"),
             f"a second Ctrl+B during the build was not taken: {status.acc.description!r}")

    # The window answers while it builds: the first menu opens.
    bar = desktop.wait_for(window, "menu bar", what="the menu bar")
    desktop.input.key("Alt_L")
    kd.wait_until(lambda: bar.has_state(kd.state("FOCUSED")), "the menu bar to take the keyboard", timeout=3)
    desktop.input.key("Down")
    kd.wait_until(lambda: next(iter(bar.find_all("popup menu", into_menus=True)), None), "a menu to open", timeout=3)
    during = status.acc.description
    desktop.screenshot("menu-while-building")
    kd.check(during.startswith("Building"), f"the builds were over before the menu opened: {during!r}")
    desktop.input.key("Escape")
    desktop.input.key("Escape")
    desktop.activate_if_needed(window)
    progress = {shown, queued, during}

    def second_finished():
        text = status.acc.description
        progress.add(text)
        match = FINISHED.match(text)
        return text if match and match.group(1) == "2" else None
    first = kd.wait_until(second_finished, "the build that follows to finish", timeout=120)
    desktop.screenshot("built twice")
    desktop.log(f"progress seen: {sorted(progress)}")
    kd.check(any(re.search(r"\d+ of \d+", t) for t in progress), f"the status line told no progress: {progress}")

    # A rebuild ends with a status of its own, and soon.
    press_build(desktop)
    again = kd.wait_until(lambda: (lambda t: t if FINISHED.match(t) and t != first else None)(status.acc.description),
                          "the rebuild to finish with a new status line", timeout=60)
    desktop.screenshot("rebuilt")
    desktop.log(f"{first!r} then {again!r}")
    kd.check(again != first, "two builds ended with the same status line")

    # The built site: every page, a minified script, and it runs.
    for p in range(1, PAGES + 1):
        kd.check(os.path.exists(os.path.join(web, f"page{p}.html")), f"the build wrote no page{p}.html")
    with open(os.path.join(web, "KR-user-scripts.js"), encoding="utf-8") as f:
        script = f.read()
    kd.check(script.count("\n") < 10 and "application._pages.page50" in script,
             f"the built script is not the minified script of the project: {script[:300]!r}")
    node = shutil.which("node") or "/usr/bin/node"
    checked = subprocess.run([node, "--check", os.path.join(web, "KR-user-scripts.js")], capture_output=True, text=True)
    kd.check(checked.returncode == 0, f"the built script does not parse: {checked.stderr[-1000:]}")
    with open(os.path.join(web, "page1.html"), encoding="utf-8") as f:
        page = f.read()
    kd.check("Label 1 of page 1" in page and "KR-user-scripts.js" in page,
             "the built page1.html does not show its label or load the script")

    files_of_the_users_kept(desktop, window, web, status)

    # Another project named on the command line, slow to open, is the one window (the last
    # project does not open beside it), and quitting while it builds (a fresh start: nothing
    # checked or minified yet) ends the application normally.
    kd.check(desktop.quit_app() == 0, "the application did not quit normally")
    name = "Huge"
    desktop.launch(make_project(desktop, name, SLOW_TO_OPEN_PAGES))
    window = kd.project_window(desktop, name)
    only_the_project(desktop, name)
    desktop.activate_if_needed(window)
    status = desktop.wait_for(window, "label", "Status", "the status line")
    building_shown_at_once(desktop, *press_build(desktop, status))
    code = desktop.quit_app()
    kd.check(code == 0, f"quitting during a build ended the application with status {code}")

def files_of_the_users_kept(desktop, window, web, status):
    """File ▸ New Resource… refuses js-class.js, the name of the chart library's file, saying why,
    and makes nothing. A built page that another program changed since (page2.html, a line added)
    is the user's: two Ctrl+B are refused, each naming it and saying what to do, the file stays as
    the user wrote it, and the outline lists it among the user's files, where it can be renamed."""
    desktop.activate_if_needed(window)
    # The name is refused whatever the kind of file chosen in the sheet.
    sheet = panes.style_sheet_named_in_the_sheet(desktop, window, "js-class.js")
    desktop.click(desktop.wait_for(sheet, "push button", "Add"))
    why = "\u201cjs-class.js\u201d is the name of a file or folder the project\u2019s libraries"
    refusal = kd.wait_until(lambda: kd.alert_saying(desktop, why), "New Resource to refuse js-class.js saying why")
    desktop.screenshot("library-name-refused")
    kd.dismiss_refusal(desktop, refusal, why)
    desktop.click(desktop.wait_for(desktop.window("New Resource"), "push button", "Cancel"))
    kd.wait_until(lambda: not any(w.name == "New Resource" for w in desktop.windows()), "the sheet to close")
    kd.check(not os.path.exists(os.path.join(web, "js-class.js")), "New Resource made js-class.js")

    page = os.path.join(web, "page2.html")
    with open(page, "a", encoding="utf-8") as f:
        f.write("<!-- my own note -->\n")
    with open(page, "rb") as f:
        edited = f.read()
    named = "\u201cpage2.html\u201d, a file of yours"
    for attempt in (1, 2):
        desktop.activate_if_needed(window)
        press_build(desktop)
        refusal = kd.wait_until(lambda: kd.alert_saying(desktop, named), f"Ctrl+B number {attempt} to refuse page2.html",
                                timeout=120)
        kd.check(kd.alert_saying(desktop, "Rename or move that file") is not None,
                 "the refusal does not say what to do")
        desktop.screenshot(f"edited-page-refused-{attempt}")
        kd.dismiss_refusal(desktop, refusal, named)
        kd.wait_until(lambda: (status.acc.description or "").startswith("Build failed"), "the status line to say so")
        with open(page, "rb") as f:
            kd.check(f.read() == edited, f"Ctrl+B number {attempt} changed the user's page2.html")
    # Listed below the 450 pages: scrolled into view as a person would, with the wheel.
    desktop.wait_for(window, "table cell", "page2.html", "the user's page2.html in the project outline", showing=False)
    x, y, w, h = desktop.wait_for(window, "table cell", "page1", "the page page1 in the outline").rect
    desktop.input.glide(x + w // 2, y + h // 2)
    for _ in range(60):
        if window.find("table cell", "page2.html"):
            break
        for _ in range(10):  # a turn of the wheel, then a look
            desktop.input.button(True, 5)
            desktop.input.button(False, 5)
            time.sleep(0.02)
    desktop.wait_for(window, "table cell", "page2.html", "page2.html scrolled into view in the project outline")
    desktop.screenshot("edited-page-listed")


if __name__ == "__main__":
    sys.exit(kd.run([building]))
