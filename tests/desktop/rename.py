#!/usr/bin/env python3
"""A function renamed in the inspector: on a copy of the tip calculator, the Compute button is
clicked (its inspector shown), the function compute is chosen in the object browser and given
the id calc with Return. Every control that called compute calls calc in the saved file and in
the built page, whichever of them had its inspector shown, and Ctrl+Z brings back the name
and every link in one step. A list view whose item calls compute has its item editor open
all along: its row names calc after the rename and compute again after Ctrl+Z. A style class
renamed in the inspector keeps the label that uses it, and a box whose Markdown holds a tag of
the class, drawn with it, under its new name in the saved file, and a label of it and of a class
whose rule comes later stays drawn by the later one. A new page renamed in the inspector moves to its place in the
outline at once; renamed after contact.html, a file the user made with File ▸ New Resource…,
it is refused saying so, and builds with Ctrl+B before and after Ctrl+Z leave the file as the
user wrote it. A new function with a syntax error stops the build; deleting the function
takes its error out of the errors pane and the outline.

On a copy of the showcase whose start page is forms, forms renamed signup and result (which
the form of forms is sent to) renamed answer: the saved file starts on signup and the form is
sent to answer.krml, in the built page too, and opened again the window starts on signup. A box
on details whose HTML links to result unquoted and as "#result" (the page's section in a one-file
site) links to answer both ways in the saved file and the built page, the rest of its HTML as
it was, and a Markdown box's automatic link <result.html> links to answer, built as a link,
while the text of a textarea in that box, which only looks like a link, stays as typed.
The folder images renamed jquery-1.9.0 in the outline (F2), a folder an export adds, is refused.
Delete Page's question names the boxes and the form on answer and says that signup is the
start page. The
folder images renamed pictures in the outline (F2) says which objects still name the old
path, and Ctrl+Z renames it back.

Names: the copy's file also holds a function named like its page (tips) that a timer calls, which
Open renames tips2: a window says so as the project opens, naming the page and the function, and
the timer calls tips2 in the saved file. The page tips renamed tip (the id of its own label) and
a parameter list "...args" typed into the function compute's row are refused where typed, with
a message that says why, and keep what they were."""

import os
import re
import shutil
import sys
import time

import krdesktop as kd
import panes

# The controls of the sample that call compute, and the event each calls it from.
CALLERS = {"bill": "onChange", "percent": "onChange", "computeButton": "onClick"}
# A list view added to the sample, whose one item calls compute.
LIST_VIEW = ('<JQMListView id="choices" top="360" left="10" width="300" height="60">'
             '[{"label":"Again","onClick":"compute"}]</JQMListView>')
LIST_AT = (100, 380)
# A style class the label total uses, drawn red; the label tip uses it and hush, which comes
# later and so draws tip blue.
STYLE_CLASS = '<KRStyleClass id="loud" color="#c00000"/><KRStyleClass id="hush" color="#0000c0"/>'
TOTAL = (10, 320, 300, 32)
# A box whose Markdown holds a tag of the class loud.
BADGE = ('<KRDiv id="badge" top="430" left="10" width="300" height="30">'
         'markdown:&lt;b class="loud"&gt;Tip of the day&lt;/b&gt;</KRDiv>')
BADGE_AT = (10, 430, 300, 30)
# A function whose id is the page's, and a timer that calls it: Open renames the function.
SHARED_NAME = ('<KRFunction id="tips" serverFunction="No" arguments="event">return;</KRFunction>'
               '<KRTimer id="ticker" interval="100000" enabled="false" onTimeout="tips"/>')
OPEN_TOLD = "changed parts of it"
# A box on the showcase's page details whose HTML links to the page result, unquoted and as the
# page's section, and what it holds once result is renamed answer.
NOTE_AFTER = "markdown:Plain **HTML** controls</KRDiv>"
NOTE = ('\n        <KRDiv id="note" top="110" left="10" width="300" height="40">html:&lt;a href=result.html class=x&gt;'
        'Result&lt;/a&gt; &lt;a href="#result"&gt;Again&lt;/a&gt;</KRDiv>'
        '\n        <KRDiv id="memo" top="160" left="10" width="300" height="40">markdown:Then &lt;result.html&gt; '
        '&lt;textarea&gt;&lt;a href="%72esult.html"&gt;r&lt;/a&gt;&lt;/textarea&gt;</KRDiv>')
NOTE_RENAMED = 'html:<a href=answer.html class=x>Result</a> <a href="#answer">Again</a>'
MEMO_RENAMED = 'markdown:Then <answer.html> <textarea><a href="%72esult.html">r</a></textarea>'
TIP = (10, 285, 300, 32)


def open_sample(desktop):
    folder = os.path.join(desktop.home, "Documents", "Tips.krproj")
    shutil.copytree(os.path.join(desktop.options.source, "resources", "samples", "TipCalculator.krproj"), folder)
    path = os.path.join(folder, "project.xml")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    anchor = "<KRLabel id=\"total\""
    kd.check(anchor in text, "the sample has no label total to put the list view after")
    text = text.replace(anchor, LIST_VIEW + "\n        " + STYLE_CLASS + "\n        " + BADGE + "\n        " + SHARED_NAME + "\n        "
                        + anchor + ' styleClass="loud"', 1)
    kd.check('<KRLabel id="tip"' in text, "the sample has no label tip")
    text = text.replace('<KRLabel id="tip"', '<KRLabel id="tip" styleClass="loud hush"', 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    desktop.launch(folder)
    window = kd.project_window(desktop, "Tips")
    # What Open changed is said in a window as the project opens, naming page and object.
    alert = kd.wait_until(lambda: kd.alert_saying(desktop, OPEN_TOLD), "the window saying what Open changed")
    desktop.screenshot("open-told")
    told = " ".join(n.name for n in alert.find_all("label") if n.name)
    kd.check("tips, line" in told and "'tips' is now 'tips2'" in told, f"the window does not name page and function: {told!r}")
    desktop.click(desktop.wait_for(alert, "push button", "OK", "the window's OK button"))
    kd.wait_until(lambda: not kd.alert_saying(desktop, OPEN_TOLD), "the window saying what Open changed to close")
    desktop.activate_if_needed(window)
    return window, folder


def check_links(project, name, step):
    function = project.object(name)
    kd.check(function is not None and function.tag == "KRFunction", f"{step}: no function {name} in project.xml")
    wrong = {object_id: project.object(object_id).get(event) for object_id, event in CALLERS.items()
             if project.object(object_id).get(event) != name}
    kd.check(not wrong, f"{step}: these controls do not call {name}: {wrong}")
    items = project.object("choices").text or ""
    kd.check(re.search(r'"onClick"\s*:\s*"%s"' % name, items), f"{step}: the list view's item does not call {name}: {items!r}")


def item_table(window):
    """The item editor's table: the one with an onClick column."""
    return kd.wait_until(lambda: window.find("table", predicate=lambda n: n.find("table column header", "onClick")),
                         "the item editor's table")


def item_handler(table):
    """What the onClick cell of the item Again shows."""
    node = kd.table_cell(table, "onClick", "Again")
    return node.name if node is not None else None


def open_item_editor(desktop, window, surface):
    """The list view chosen on the page and its items opened in their editor (a tab of its own,
    which stays open while the page's other tabs show)."""
    kd.click_page(desktop, surface, *LIST_AT)
    kd.wait_inspected(desktop, window, "choices", "a click on the list view to select it")
    row = kd.inspector_row(desktop, window, "items")
    desktop.click(desktop.wait_for(row, "push button", "Edit…", "the items row's Edit button"))
    table = item_table(window)
    kd.wait_until(lambda: item_handler(table) == "compute", "the item editor's row to name compute")
    desktop.screenshot("item-editor-open")


def item_editor_names(desktop, window, name, step):
    desktop.click(desktop.wait_for(window, "push button", "List View: choices", "the list view's item tab"))
    table = item_table(window)
    try:
        kd.wait_until(lambda: item_handler(table) == name,
                      f"the item editor's row to name {name} {step} (it shows {item_handler(table)!r})", timeout=5)
    finally:
        desktop.screenshot(f"item-editor-{name}")


def build(desktop, window, folder):
    """Ctrl+B; waits for the page's file to be written again and returns the built page and
    scripts as one text."""
    web = os.path.join(folder, "kr-web")
    status = desktop.wait_for(window, "label", "Status", "the status line")
    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+b")
    finished = kd.wait_until(lambda: re.match(r"^Build \d+ finished", status.acc.description or ""),
                             "the build to finish", timeout=60)
    desktop.log(f"build: {finished.string}")
    text = ""
    for name in ("tips.html", "KR-user-scripts.js"):
        path = os.path.join(web, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                text += f.read()
    return text


def renamed_function_keeps_its_callers(desktop):
    window, folder = open_sample(desktop)
    surface = kd.design_surface(desktop, window)
    kd.check_page_drawn(desktop, surface, min_ink=400)
    project = kd.ProjectFile(folder)
    left, top, _, height = kd.ProjectFile.box(project.object("computeButton"))
    kd.wait_until(lambda: kd.box_at(surface, left, top), "computeButton drawn on the page")
    open_item_editor(desktop, window, surface)
    desktop.click(desktop.wait_for(window, "push button", "Design", "the page's Design tab"))

    # The button's inspector, with its onClick row, is shown first.
    kd.click_page(desktop, surface, left + 30, top + height / 2)
    kd.wait_inspected(desktop, window, "computeButton", "a click on Compute to select it")
    kd.open_inspector_group(desktop, window, "Events")
    kd.wait_until(lambda: kd.inspector_value(desktop, window, "onClick") == "compute",
                  "the onClick row to name compute")
    desktop.screenshot("button-inspected")

    # The function, chosen in the object browser, renamed in its inspector.
    desktop.click(desktop.wait_for(window, "push button", "Objects", "the page's Objects tab"))
    entry = desktop.wait_for(window, "list item", "compute", "compute in the object browser")
    desktop.click(entry)
    kd.wait_inspected(desktop, window, "compute", "a click on compute to select it")
    kd.set_inspector_text(desktop, window, "id", "calc")
    kd.wait_until(lambda: window.find("list item", "calc"), "calc in the object browser")
    desktop.screenshot("renamed")

    saved = kd.save(desktop, window, folder)
    check_links(saved, "calc", "saved after the rename")
    kd.check(saved.object("ticker").get("onTimeout") == "tips2",
             f"the timer calls {saved.object('ticker').get('onTimeout')!r}, not the function Open renamed tips2")
    item_editor_names(desktop, window, "calc", "after the rename")
    desktop.click(desktop.wait_for(window, "push button", "Objects", "the page's Objects tab"))
    desktop.click(desktop.wait_for(window, "list item", "calc", "calc in the object browser"))
    kd.wait_inspected(desktop, window, "calc", "a click on calc to select it")

    built = build(desktop, window, folder)
    kd.check("_events.compute" not in built, "the built page still calls compute")
    kd.check(re.search(r"_events\.calc\s*=\s*function", built), "the built page defines no calc")
    calls = len(re.findall(r"_events\.calc\b(?!\s*=)", built))
    kd.check(calls >= len(CALLERS), f"the built page calls calc {calls} times, not from each of {list(CALLERS)}")
    desktop.screenshot("built")

    # One Ctrl+Z takes the rename back: the name and every link.
    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+z")
    kd.wait_until(lambda: kd.inspector_value(desktop, window, "id") == "compute",
                  "Ctrl+Z to bring back the name compute")
    desktop.screenshot("undone")
    check_links(kd.save(desktop, window, folder), "compute", "saved after Ctrl+Z")
    item_editor_names(desktop, window, "compute", "after Ctrl+Z")

    # The button's row names the function again.
    desktop.click(desktop.wait_for(window, "push button", "Design", "the page's Design tab"))
    surface = kd.design_surface(desktop, window)
    kd.wait_until(lambda: kd.box_at(surface, left, top), "computeButton drawn on the page again")
    kd.click_page(desktop, surface, left + 30, top + height / 2)
    kd.wait_inspected(desktop, window, "computeButton", "a click on Compute to select it again")
    kd.wait_until(lambda: kd.inspector_value(desktop, window, "onClick") == "compute",
                  "the onClick row to name compute after Ctrl+Z")
    desktop.screenshot("button-after-undo")

    renamed_class_keeps_its_controls(desktop, window, folder)
    renamed_page_moves_in_the_outline(desktop, window)
    page_named_after_a_file_of_the_users(desktop, window, folder)
    refused_names_are_said_where_typed(desktop, window)
    deleted_function_takes_its_errors_along(desktop, window)
    # The showcase's pages and folder next, in a fresh start.
    desktop.stop_app()
    renamed_pages_take_what_names_them_along(desktop)


def red_in_total(desktop, surface, label=TOTAL):
    """How many pixels of the label total (or another) are drawn in its class's red."""
    x, y = kd.page_point(surface, label[0], label[1])
    return kd.grab_count(desktop, (x, y, label[2], label[3]), lambda p: p[0] > 150 and p[1] < 80 and p[2] < 80)


def blue_in_tip(desktop, surface):
    """How many pixels of the label tip are drawn in the blue of the class hush."""
    x, y = kd.page_point(surface, TIP[0], TIP[1])
    return kd.grab_count(desktop, (x, y, TIP[2], TIP[3]), lambda p: p[2] > 150 and p[0] < 80 and p[1] < 80)


def renamed_class_keeps_its_controls(desktop, window, folder):
    """The style class renamed in the inspector: the label that uses it stays drawn with it and
    names it by its new name in the saved file. The label tip, of loud and of hush (whose rule
    comes later), stays drawn blue by hush: the renamed class keeps its rule's place."""
    surface = kd.design_surface(desktop, window)
    kd.wait_until(lambda: red_in_total(desktop, surface) > 40, "the label total drawn red by its class")
    kd.wait_until(lambda: blue_in_tip(desktop, surface) > 40, "the label tip drawn blue by hush, the later class")
    kd.wait_until(lambda: red_in_total(desktop, surface, BADGE_AT) > 40, "the box badge's text drawn red by its class")
    desktop.click(desktop.wait_for(window, "push button", "Objects", "the page's Objects tab"))
    desktop.click(desktop.wait_for(window, "list item", "loud", "the class loud in the object browser"))
    kd.wait_inspected(desktop, window, "loud", "a click on loud to select it")
    kd.set_inspector_text(desktop, window, "id", "shout")
    desktop.click(desktop.wait_for(window, "push button", "Design", "the page's Design tab"))
    surface = kd.design_surface(desktop, window)
    try:
        kd.wait_until(lambda: red_in_total(desktop, surface) > 40, "the label total still red after the rename",
                      timeout=10)
        kd.wait_until(lambda: red_in_total(desktop, surface, BADGE_AT) > 40, "the box badge's text still red after the rename",
                      timeout=10)
        # Looked at once the label total is drawn after the rename, and again a moment later.
        for _ in range(2):
            kd.wait_until(lambda: blue_in_tip(desktop, surface) > 40 and red_in_total(desktop, surface, TIP) == 0,
                          "the label tip still blue, not red, after the rename", timeout=10)
            time.sleep(1)
    finally:
        desktop.screenshot("class-renamed")
    project = kd.save(desktop, window, folder)
    total = project.object("total")
    kd.check(total.get("styleClass") == "shout", f"the label total names the class {total.get('styleClass')!r}")
    tip = project.object("tip")
    kd.check(tip.get("styleClass") == "shout hush", f"the label tip names the classes {tip.get('styleClass')!r}")
    badge = project.object("badge").text
    kd.check(badge == 'markdown:<b class="shout">Tip of the day</b>', f"the box badge holds {badge!r}")


def outline_pages(window):
    """The names of the outline's page rows, top to bottom."""
    heading = window.find("table cell", "PAGES")
    below = window.find("table cell", "RESOURCES")
    if heading is None or below is None:
        return []
    top, bottom = heading.center[1], below.center[1]
    rows = [n for n in window.find_all("table cell") if top < n.center[1] < bottom and n.name]
    return [n.name for n in sorted(rows, key=lambda n: n.center[1])]


def renamed_page_moves_in_the_outline(desktop, window):
    desktop.click(desktop.wait_for(window, "push button", "New Page", "the New Page button"))
    kd.wait_until(lambda: len(outline_pages(window)) == 2, "the new page in the outline")
    made = next(name for name in outline_pages(window) if name != "tips")
    kd.check(outline_pages(window) == sorted([made, "tips"]), f"the outline lists the pages {outline_pages(window)}")
    kd.wait_inspected(desktop, window, made, f"the new page {made} in the inspector")
    kd.set_inspector_text(desktop, window, "id", "zeta")
    try:
        kd.wait_until(lambda: outline_pages(window) == ["tips", "zeta"], "zeta after tips in the outline", timeout=5)
    finally:
        desktop.screenshot("page-renamed")


def page_named_after_a_file_of_the_users(desktop, window, folder):
    """File ▸ New Resource… makes contact.html, which the user writes in; the new page zeta,
    renamed contact in the inspector, is refused saying which file of the user's it would
    replace; Ctrl+B, Ctrl+Z, Ctrl+B leave the file as the user wrote it."""
    path = os.path.join(folder, "kr-web", "contact.html")
    desktop.menu(window, "File", "New Resource…")
    sheet = desktop.window("New Resource")
    kd.choose_in_combo(desktop, desktop.wait_for(sheet, "combo box", what="the resource type pop-up"), "HTML Document")
    field = desktop.wait_for(sheet, "text", what="the file name field")
    kd.wait_until(lambda: field.text().endswith(".html"), "a .html name offered for an HTML document")
    desktop.click(field)
    desktop.input.key("ctrl+a")
    desktop.input.type("contact.html")
    kd.wait_until(lambda: field.text() == "contact.html", "the typed file name")
    desktop.click(desktop.wait_for(sheet, "push button", "Add"))
    kd.wait_until(lambda: not any(w.name == "New Resource" for w in desktop.windows()), "the sheet to close")
    desktop.wait_for(window, "table cell", "contact.html", "contact.html in the project outline")
    kd.wait_until(lambda: os.path.isfile(path), "contact.html in the project's web folder")
    mine = "<p>Write to us: Ann &amp; Bob</p>\n"
    with open(path, "w", encoding="utf-8") as f:
        f.write(mine)

    desktop.click(desktop.wait_for(window, "table cell", "zeta", "the page zeta in the outline"))
    kd.wait_inspected(desktop, window, "zeta", "a click on zeta to select it")
    kd.type_refused(desktop, window, "id", "contact", "a file of yours in the web folder is named contact.html", "zeta",
                    shot="page-named-after-a-file-refused")

    status = desktop.wait_for(window, "label", "Status", "the status line")
    for step, keys in (("built", ["ctrl+b"]), ("undone and built again", ["ctrl+z", "ctrl+b"])):
        desktop.activate_if_needed(window)
        before = status.acc.description or ""
        for key in keys:
            desktop.input.key(key)
        kd.wait_until(lambda: (status.acc.description or "") != before
                      and re.match(r"^Build \d+ (finished|stopped)", status.acc.description or ""),
                      f"the build ({step}) to end", timeout=60)
        kd.check(os.path.isfile(path), f"{step}: contact.html is gone from the web folder")
        with open(path, encoding="utf-8") as f:
            kept = f.read()
        kd.check(kept == mine, f"{step}: contact.html no longer holds what the user wrote: {kept[:200]!r}")
    desktop.screenshot("users-file-kept")
    # Redo brings back the page zeta that Ctrl+Z took back, for the steps that follow.
    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+shift+z")
    kd.wait_until(lambda: "zeta" in outline_pages(window), "Redo to bring back the page zeta")


def refused_names_are_said_where_typed(desktop, window):
    """The page tips may not take the id of its label tip (Open would rename the label), nor the
    function compute a parameter list the build cannot use as typed; zeta is chosen again last."""
    desktop.click(desktop.wait_for(window, "table cell", "tips", "the page tips in the outline"))
    kd.wait_inspected(desktop, window, "tips", "the page tips in the inspector")
    kd.type_refused(desktop, window, "id", "tip", 'This page has an object with the id "tip"', "tips")
    desktop.click(desktop.wait_for(window, "push button", "Objects", "the page's Objects tab"))
    desktop.click(desktop.wait_for(window, "list item", "compute", "compute in the object browser"))
    kd.wait_inspected(desktop, window, "compute", "a click on compute to select it")
    before = kd.inspector_value(desktop, window, "arguments")
    kd.type_refused(desktop, window, "arguments", "...args", "is no parameter list a function can take", before)
    desktop.click(desktop.wait_for(window, "push button", "Design", "the page's Design tab"))
    desktop.click(desktop.wait_for(window, "table cell", "zeta", "the page zeta in the outline"))
    kd.wait_inspected(desktop, window, "zeta", "the page zeta in the inspector")


def error_rows(window):
    """The errors pane's cells that name the function broken (shown or not)."""
    return [n for n in window.find_all("table cell", "broken", showing=False)]


def deleted_function_takes_its_errors_along(desktop, window):
    desktop.click(desktop.wait_for(window, "push button", "New Function", "the New Function button"))
    editor = kd.code_editor(desktop, window, "// Your code here")
    kd.wait_until(lambda: editor.has_state(kd.state("FOCUSED")), "the code editor to have the keyboard")
    made = kd.inspected_object(desktop, window)
    kd.set_inspector_text(desktop, window, "id", "broken")
    desktop.click(editor)
    desktop.input.key("ctrl+a")
    desktop.input.type("var x = (;")
    kd.wait_until(lambda: "var x = (;" in editor.text(), "the broken code in the editor")
    status = desktop.wait_for(window, "label", "Status", "the status line")
    desktop.input.key("ctrl+b")
    kd.wait_until(lambda: (status.acc.description or "").startswith("Build stopped"),
                  f"the build to stop at the syntax error (of {made}, now broken)", timeout=60)
    kd.wait_until(lambda: window.find("table cell", "SYNTAX ERRORS"), "the outline's syntax errors group")
    desktop.click(desktop.wait_for(window, "table cell", "JavaScript Syntax Errors", "the outline's errors row"))
    kd.wait_until(lambda: error_rows(window), "the error of broken in the errors pane")
    desktop.screenshot("syntax-error")

    # Back to the page zeta (chosen already in the outline: another page first).
    desktop.click(desktop.wait_for(window, "table cell", "tips", "the page tips in the outline"))
    desktop.click(desktop.wait_for(window, "table cell", "zeta", "the page zeta in the outline"))
    desktop.click(desktop.wait_for(window, "push button", "Objects", "the page's Objects tab"))
    desktop.click(desktop.wait_for(window, "list item", "broken", "broken in the object browser"))
    kd.wait_inspected(desktop, window, "broken", "a click on broken to select it")
    desktop.menu(window, "Edit", "Delete")
    kd.wait_until(lambda: not window.find("list item", "broken"), "broken to leave the object browser")
    try:
        kd.wait_until(lambda: not window.find("table cell", "SYNTAX ERRORS", showing=False),
                      "the outline's syntax errors group to go with the function", timeout=5)
        kd.wait_until(lambda: not error_rows(window), "the errors pane to forget the deleted function", timeout=5)
    finally:
        desktop.screenshot("function-deleted")


def page_row(window, name):
    return window.find("table cell", name)


def rename_page_in_inspector(desktop, window, old, new):
    desktop.click(desktop.wait_for(window, "table cell", old, f"the page {old} in the outline"))
    kd.wait_inspected(desktop, window, old, f"a click on {old} to inspect it")
    kd.set_inspector_text(desktop, window, "id", new)
    kd.wait_until(lambda: page_row(window, new), f"{new} in the outline")


def showing_page(desktop, window, title):
    return kd.wait_until(lambda: (lambda s: s if s.name == title else None)(kd.design_surface(desktop, window)),
                         f"the page titled {title!r} on the design surface")


def renamed_pages_take_what_names_them_along(desktop):
    folder = os.path.join(desktop.home, "Documents", "Show.krproj")
    shutil.copytree(os.path.join(desktop.options.source, "resources", "samples", "Showcase.krproj"), folder)
    path = os.path.join(folder, "project.xml")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    kd.check('startPage="home"' in text and 'formAction="result.krml"' in text and NOTE_AFTER in text,
             "the showcase has changed")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace('startPage="home"', 'startPage="forms"', 1).replace(NOTE_AFTER, NOTE_AFTER + NOTE, 1))
    desktop.launch(folder)
    window = kd.project_window(desktop, "Show")
    desktop.activate_if_needed(window)
    showing_page(desktop, window, "Forms")

    rename_page_in_inspector(desktop, window, "forms", "signup")
    rename_page_in_inspector(desktop, window, "result", "answer")
    desktop.screenshot("pages-renamed")
    project = kd.save(desktop, window, folder)
    settings = project.root.find("KRProject")
    kd.check(settings.get("startPage") == "signup", f"the saved project starts on {settings.get('startPage')!r}")
    signup = project.object("signup")
    kd.check(signup is not None and signup.get("formAction") == "answer.krml",
             f"the saved form is sent to {signup.get('formAction') if signup is not None else None!r}")
    for box, renamed in (("note", NOTE_RENAMED), ("memo", MEMO_RENAMED)):
        saved = project.object(box)
        kd.check(saved is not None and saved.text == renamed, f"the saved box {box} holds {saved.text if saved is not None else None!r}")
    kd.build(desktop, window)
    built = ""
    for name in ("signup.html", "KR-user-scripts.js"):
        with open(os.path.join(folder, "kr-web", name), encoding="utf-8") as f:
            built += f.read()
    kd.check("answer.krml" in built and "result.krml" not in built, "the built form is not sent to answer.krml")
    with open(os.path.join(folder, "kr-web", "details.html"), encoding="utf-8") as f:
        details = f.read()
    kd.check('href="answer.html"' in details and 'href="#answer"' in details and "result.html" not in details,
             "the built box does not link to answer")
    kd.check('<a href="answer.html">answer.html</a>' in details, "the Markdown box's automatic link is not built as a link")

    # Delete Page's question names the form sent to the page, and the start page; Cancel keeps it.
    panes.context_menu(desktop, window, "answer", ["Down"])  # Delete Page, the only entry
    panes.answer(desktop, 'Do you want to delete the page "answer" from this project?', "Cancel", "delete-answer-question",
                 also="These controls link to it: note on the page \u201cdetails\u201d, memo on the page \u201cdetails\u201d; "
                      "their links will then lead to a page that does not exist. The form of the page \u201csignup\u201d is "
                      "sent to it")
    panes.context_menu(desktop, window, "signup", ["Down"])
    panes.answer(desktop, 'Do you want to delete the page "signup" from this project?', "Cancel", "delete-signup-question",
                 also="It is the project\u2019s start page; the project will then start on the page \u201chome\u201d.")
    kd.check(page_row(window, "answer") and page_row(window, "signup"), "Cancel deleted a page")

    # Opened again, the window starts on signup.
    kd.check(desktop.quit_app() == 0, "the application did not quit cleanly")
    desktop.launch(folder)
    window = kd.project_window(desktop, "Show")
    desktop.activate_if_needed(window)
    try:
        showing_page(desktop, window, "Forms")
    finally:
        desktop.screenshot("reopened-on-signup")

    # The folder images renamed in the outline: jquery-1.9.0, the folder an export with the
    # local jQuery files adds, is refused saying why; renamed pictures, the user is told what
    # still names it, and Ctrl+Z renames it back.
    web = os.path.join(folder, "kr-web")
    row = desktop.wait_for(window, "table cell", "images", "the folder images in the outline")
    desktop.click(row)
    kd.wait_until(lambda: row.has_state(kd.state("SELECTED")), "the folder images selected")
    desktop.input.key("F2")
    time.sleep(0.3)
    desktop.input.key("ctrl+a")
    desktop.input.type("jquery-1.9.0")
    desktop.input.key("Return")
    panes.answer(desktop, "\u201cjquery-1.9.0\u201d is the name of a file or folder the project\u2019s libraries", "OK",
                 "library-folder-name-refused")
    kd.check(os.path.isdir(os.path.join(web, "images")) and not os.path.exists(os.path.join(web, "jquery-1.9.0")),
             "the folder images was renamed jquery-1.9.0")
    row = desktop.wait_for(window, "table cell", "images", "the folder images in the outline after the refusal")
    desktop.click(row)
    kd.wait_until(lambda: row.has_state(kd.state("SELECTED")), "the folder images selected")
    desktop.input.key("F2")
    time.sleep(0.3)
    desktop.input.key("ctrl+a")
    desktop.input.type("pictures")
    desktop.input.key("Return")
    panes.answer(desktop, "Some objects still name \u201cimages\u201d.", "OK", "resource-renamed",
                 also="logo on the page \u201chome\u201d")
    kd.check(os.path.isdir(os.path.join(web, "pictures")) and not os.path.exists(os.path.join(web, "images")),
             "the folder images was not renamed pictures on disk")
    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+z")
    try:
        kd.wait_until(lambda: os.path.isdir(os.path.join(web, "images")) and not os.path.exists(os.path.join(web, "pictures")),
                      "Ctrl+Z to rename pictures back to images", timeout=5)
        kd.wait_until(lambda: window.find("table cell", "images"), "images in the outline again")
    finally:
        desktop.screenshot("resource-rename-undone")


if __name__ == "__main__":
    sys.exit(kd.run([renamed_function_keeps_its_callers]))
