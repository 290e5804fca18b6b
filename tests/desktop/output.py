#!/usr/bin/env python3
"""A label's text typed in the inspector that reads like CSS naming a file of the web folder
("url(file://…/kr-web/a.png)") stays as typed in the page built with Ctrl+B and in the exported
one. The built and exported project copied with cp -r: the copy's Resources list shows the user's
own file and none of the build's output, when it opens and when read again after it is built
again, and the rebuild leaves no stale index page behind. Three controls deleted together and brought back with
Ctrl+Z keep their order in the saved project.xml.

The Showcase sample previewed with Ctrl+R and exported with Ctrl+E into a new folder meanwhile: the
export leaves the web folder the preview serves as the build made it, and the same preview still
shows the start page without a script error and the server page its server answers; the export had
been built in that folder, which then held no server page and linked the hosted libraries. Deployed
as all pages in one file and run again with Ctrl+R, the server page is still answered, and in the
preview the list item Forms, a name typed and Send show the server's answer with the name, whose
Back returns to Forms. Before that, a link in its web folder leading out of it where the build
copies a library has Ctrl+R refused once, naming the link, with nothing written, and so has a file
of the user's in the library folder's place, which stays."""

import os
import subprocess
import sys
import time

import krdesktop as kd
from choosing import close_settings, open_settings
from viewer import client_log_clean, type_address, viewer_of

# (palette entry, id, page position) of the controls, in the order they are dropped.
CONTROLS = [
    ("JQMButton", "button1", (30, 100)),
    ("KRLabel", "label1", (30, 180)),
    ("KRPhotoSwipe", "photoswipe1", (30, 260)),
]
USER_FILE = "notes.txt"
# What a build or an export writes or copies into the web folder.
BUILD_OUTPUT = ["page1.html", "KR-user-scripts.js", "KRObjects-min.js", "index.html", "photoswipe-3.0.5",
                "cache.manifest"]



def run_refused(desktop, named, advice, what, shot):
    """Ctrl+R is refused with an alert naming `named` and saying `advice`; OK closes it."""
    desktop.input.key("ctrl+r")
    refusal = kd.wait_until(lambda: kd.alert_saying(desktop, named), f"Ctrl+R to refuse {what}", kd.LAUNCH_TIMEOUT)
    kd.check(kd.alert_saying(desktop, advice) is not None, "the refusal does not say what to do")
    desktop.screenshot(shot)
    kd.dismiss_refusal(desktop, refusal, named)

def outline_names(window):
    """The names of the project outline's rows."""
    return {n.name for n in window.find_all("table cell")}


def built_and_exported_project(desktop):
    """A new project with three controls, saved, built and exported; returns its folder."""
    desktop.launch()
    untitled = kd.project_window(desktop, "Untitled")
    kd.close_gallery(desktop)
    window, folder = kd.new_project(desktop, untitled, "Shop")
    surface = kd.design_surface(desktop, window)
    kd.check_page_drawn(desktop, surface)
    web = os.path.join(folder, "kr-web")
    # A label's text that reads like CSS naming a file of the web folder: no CSS of the page.
    written = f"See url(file://{web}/a.png) here"
    for class_name, object_id, at in CONTROLS:
        kd.drag_from_palette(desktop, window, surface, class_name, *at)
        kd.wait_inspected(desktop, window, object_id, f"the dropped {class_name} ({object_id}) in the inspector")
        if object_id == "label1":
            kd.set_inspector_text(desktop, window, "value", written)
    kd.save(desktop, window, folder)
    status = desktop.wait_for(window, "label", "Status", "the status line")
    before = kd.finished_build(status)
    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+b")
    kd.wait_until(lambda: kd.finished_build(status) > before, "the build of Ctrl+B to finish", kd.LAUNCH_TIMEOUT)
    with open(os.path.join(web, "page1.html"), encoding="utf-8") as page:
        kd.check(written in page.read(), f"the built page does not hold the label's text {written!r} as typed")
    kd.wait_until(lambda: os.path.isdir(os.path.join(web, "photoswipe-3.0.5")), "the gallery's library in the build")
    desktop.menu(window, "File", "Export as Web Application…")
    kd.choose_file(desktop, "Export as Web Application", "Site", "Export", new_folder=True)
    kd.wait_until(lambda: os.path.exists(os.path.join(desktop.home, "Documents", "Site", "page1.html")),
                  "the exported start page")
    kd.check(not os.path.exists(os.path.join(web, "index.html")), "the export wrote its index page into the web folder")
    with open(os.path.join(desktop.home, "Documents", "Site", "page1.html"), encoding="utf-8") as page:
        kd.check(written in page.read(), f"the exported page does not hold the label's text {written!r} as typed")
    desktop.screenshot("built-and-exported")
    desktop.activate_if_needed(window)
    desktop.quit_app()
    return folder


def open_copy(desktop, folder, name):
    """Copies the project folder with cp -r (marks and dates are not kept), adds a file of the
    user's to the copy's web folder and opens the copy; returns its window and folder."""
    copy = os.path.join(os.path.dirname(folder), name + ".krproj")
    subprocess.run(["cp", "-r", folder, copy], check=True)
    with open(os.path.join(copy, "kr-web", USER_FILE), "w") as notes:
        notes.write("to do\n")
    desktop.launch(copy)
    window = kd.project_window(desktop, name)
    desktop.activate_if_needed(window)
    return window, copy


def resources_without_build_output(desktop, window, step, user_file=USER_FILE):
    """What the Resources list shows of the build's output (empty when nothing), once it shows
    user_file (a file of the user's it has read)."""
    desktop.wait_for(window, "table cell", user_file, f"{user_file} among the Resources ({step})")
    shown = sorted(outline_names(window) & set(BUILD_OUTPUT))
    desktop.screenshot(f"resources-{step}")
    return [f"{step}: the Resources list shows the build's output: {', '.join(shown)}"] if shown else []


def page_order(project):
    return [e.get("id") for e in project.objects()]


def undone_delete_order(desktop, window, folder):
    """Selects the three controls with a click and two shift-clicks, deletes them with the Delete
    key and undoes that with Ctrl+Z; what differs in project.xml's order (empty when nothing)."""
    surface = kd.design_surface(desktop, window)
    kd.wait_until(lambda: kd.element_with_text(surface, "button1"), "button1 on the design surface")
    before = page_order(kd.ProjectFile(folder))
    ids = [object_id for _, object_id, _ in CONTROLS]
    kd.check([i for i in before if i in ids] == ids, f"the controls are not in the order dropped: {before}")
    for i, (_, object_id, (left, top)) in enumerate(CONTROLS):
        kd.click_page(desktop, surface, left + 20, top + 12, modifiers=("shift",) if i else ())
        if i == 0:
            kd.wait_inspected(desktop, window, object_id, f"a click on {object_id} to select it")
    desktop.screenshot("three-selected")
    desktop.input.key("Delete")
    kd.wait_until(lambda: not kd.element_with_text(surface, "button1"), "the controls to leave the surface")
    deleted = page_order(kd.save(desktop, window, folder))
    kd.check(not set(ids) & set(deleted), f"the controls are still in project.xml after Delete: {deleted}")

    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+z")
    kd.wait_until(lambda: kd.element_with_text(surface, "button1"), "the controls back on the surface")
    desktop.screenshot("delete-undone")
    after = page_order(kd.save(desktop, window, folder))
    if after != before:
        return [f"project.xml has the objects in another order after the undo:\n"
                f"  before: {before}\n  after:  {after}"]
    return []


def copied_project(desktop):
    folder = built_and_exported_project(desktop)
    window, copy = open_copy(desktop, folder, "Copy")
    # The two faults are independent: each is looked for whatever the other shows.
    faults = resources_without_build_output(desktop, window, "copy-opened")

    kd.build(desktop, window)
    # The index page was the export's: a build of the copy removes it, as it would in the original.
    index = os.path.join(copy, "kr-web", "index.html")
    if os.path.exists(index):
        faults.append("the export's index page is still in the copy's web folder after a build")
    # The list is read again when the project is saved: a file of the user's added after the
    # build shows that what it lists now was read after the build.
    later = "later.txt"
    with open(os.path.join(copy, "kr-web", later), "w") as notes:
        notes.write("after the build\n")
    kd.save(desktop, window, copy)
    faults += resources_without_build_output(desktop, window, "copy-rebuilt", later)

    faults += undone_delete_order(desktop, window, copy)
    kd.check(not faults, "\n".join(faults))
    desktop.activate_if_needed(window)
    desktop.quit_app()
    export_while_previewed(desktop)


def shows_page(desktop, viewer, field, address, title, text, what):
    """Types the address in the preview's address field and waits for its load to end, loaded,
    and for the page titled title, showing text, in the device."""
    logs = [n for n in viewer.find_all("text") if n.name != "Address"]

    def ended(how):
        return sum(log.text().count(f"{how} loading: {address}") for log in logs)
    finished, failed = ended("Finished"), ended("Failed")
    type_address(desktop, field, address)
    kd.wait_until(lambda: ended("Finished") > finished or ended("Failed") > failed, f"{what} to load in the preview")
    if ended("Finished") == finished:
        desktop.screenshot(f"{title}-not-loaded")
        shown = viewer.find("document web")
        raise kd.JourneyFailure(f"{what} did not load in the preview; it shows "
                                f"{' '.join(n.name for n in shown.find_all()) if shown else 'nothing'!r}")
    return kd.wait_until(lambda: (page := viewer.find("document web", title)) and kd.element_with_text(page, text),
                         f"{what} in the device, showing {text!r}")


def export_while_previewed(desktop):
    window, folder = kd.open_sample_copy(desktop, "Showcase", "Showcase")
    kd.check_page_drawn(desktop, kd.design_surface(desktop, window), min_ink=400)

    # A link in the web folder that leads out of it, where the build copies the gallery's
    # library: Ctrl+R is refused once before anything is written, naming the link and saying
    # what to do, and nothing is written where it leads. With the link gone it runs.
    web = os.path.join(folder, "kr-web")
    outside = os.path.join(desktop.home, "Elsewhere")
    os.makedirs(outside)
    link = os.path.join(web, "photoswipe-3.0.5")
    os.symlink(outside, link)
    run_refused(desktop, "\u201cphotoswipe-3.0.5\u201d in the web folder is a link that leads out of it",
                "Remove that link", "the link that leads out", "link-leading-out-refused")
    kd.check(not os.listdir(outside), f"the build wrote where the link leads: {os.listdir(outside)}")
    kd.check(not os.path.exists(os.path.join(web, "home.html")), "the refused build wrote home.html")
    os.remove(link)
    # So is a file of the user's of that name, which stays as it was.
    with open(link, "w") as mine:
        mine.write("mine\n")
    desktop.activate_if_needed(window)
    run_refused(desktop, "\u201cphotoswipe-3.0.5\u201d in the web folder is a file of yours",
                "Rename or move that file", "the file in the library's place", "file-in-the-way-refused")
    with open(link) as mine:
        kd.check(mine.read() == "mine\n", "the refused build changed the user's file photoswipe-3.0.5")
    os.remove(link)

    # Ctrl+R builds and opens the preview; its server answers the server page.
    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+r")
    viewer = viewer_of(desktop, "Showcase")
    field = desktop.wait_for(viewer, "text", what="the address field", predicate=lambda n: n.text().endswith("/home.html"))
    start = field.text()
    result = start[:-len("home.html")] + "result.krml"
    kd.wait_until(lambda: viewer.find("document web", "Showcase"), "the start page in the preview")
    shows_page(desktop, viewer, field, result, "Result", "The server received:", "the server page")
    desktop.screenshot("server-page-previewed")
    web = os.path.join(folder, "kr-web")
    served = {name: open(os.path.join(web, name), "rb").read()
              for name in ("home.html", "result.krml", "KR-user-scripts.js")}

    # Ctrl+E, told that the server's scripts stay behind, into a new folder. The preview lies
    # over the project window's title bar: the window is brought to the front as a task bar does.
    desktop.bring_to_front(window)
    desktop.input.key("ctrl+e")
    told = kd.wait_until(lambda: kd.alert_saying(desktop, "server-side scripting"), "the note on server-side scripts")
    desktop.click(desktop.wait_for(told, "push button", "Export", "the note's Export button"))
    kd.choose_file(desktop, "Export as Web Application", "ShowcaseSite", "Export", new_folder=True)
    site = os.path.join(desktop.home, "Documents", "ShowcaseSite")
    status = desktop.wait_for(window, "label", "Status", "the status line")
    kd.wait_until(lambda: (status.acc.description or "").startswith("Exported to"), "the status line to say exported",
                  kd.LAUNCH_TIMEOUT)
    kd.check(os.path.exists(os.path.join(site, "result.html")) and os.path.exists(os.path.join(site, "index.html")),
             f"the export holds no plain result page or no index page: {sorted(os.listdir(site))}")
    desktop.screenshot("exported-while-previewed")
    changed = [name for name, data in served.items()
               if not os.path.exists(os.path.join(web, name)) or open(os.path.join(web, name), "rb").read() != data]
    kd.check(not changed, f"the export changed what the preview serves: {', '.join(changed)}")
    kd.check(not os.path.exists(os.path.join(web, "index.html")), "the export wrote its index page into the web folder")

    # The same preview: the start page as it was, and the server page still answered.
    desktop.bring_to_front(viewer)
    shows_page(desktop, viewer, field, start, "Showcase", "Welcome", "the start page again")
    shows_page(desktop, viewer, field, result, "Result", "The server received:", "the server page again")
    desktop.screenshot("server-page-after-export")
    client_log_clean(viewer, "the preview after the export")
    leaves_while_telling_the_window(desktop, viewer, field, start, web)
    single_file_still_serves_the_server_page(desktop, window, folder, viewer, field, result)


def leaves_while_telling_the_window(desktop, viewer, field, start, web):
    """A page that tells the preview's window a good many things through its bridge and goes on
    to the start page at once (as a page that logs and moves on, or the user's reload amid the
    page's signs of life): what it told reaches the log, and the start page, shown, throws
    nothing of the page before it."""
    with open(os.path.join(web, "telling.html"), "w") as page:
        page.write("<!DOCTYPE html><html><head><title>Telling</title><script>"
                   "function tell(what, n) { for (var i = 1; i <= n; ++i) window.__kr_controller.consoleLog_(what + ' ' + i); }"
                   "addEventListener('pagehide', function () { tell('leaving', 100); });"
                   "addEventListener('load', function () { setTimeout(function () {"
                   "tell('notice', 100); setInterval(function () { tell('still', 10); }, 0);"
                   "location.replace('home.html'); }, 500); });</script></head><body>Telling</body></html>")
    logs = [n for n in viewer.find_all("text") if n.name != "Address"]
    shown = sum(log.text().count("Finished loading: " + start) for log in logs)
    type_address(desktop, field, start[:-len("home.html")] + "telling.html")
    kd.wait_until(lambda: sum(log.text().count("Finished loading: " + start) for log in logs) > shown,
                  "the page that tells the window things to go on to the start page")
    kd.wait_until(lambda: (page := viewer.find("document web", "Showcase")) and kd.element_with_text(page, "Welcome"),
                  "the start page in the device after the page that told things")
    kd.wait_until(lambda: any("console.log: notice 100" in log.text() for log in logs),
                  "what the page told to reach the client log")
    time.sleep(1)  # what is left on its way arrives
    desktop.screenshot("start-page-after-telling")
    client_log_clean(viewer, "the start page after a page that told the window things")
    os.remove(os.path.join(web, "telling.html"))


def single_file_still_serves_the_server_page(desktop, window, folder, viewer, field, result):
    """Project Settings ▸ Deploy "All pages in one file", Ctrl+R: the preview's server still
    answers the server page the forms post to."""
    desktop.bring_to_front(window)  # the preview lies over the project window's title bar
    body = open_settings(desktop, window, "toolbar")
    popup = kd.labelled(body, "combo box", "Deploy:")
    kd.click_entry(desktop, popup, "All pages in one file")
    kd.wait_until(lambda: popup.name == "All pages in one file", "the Deploy pop-up to show all pages in one file")
    close_settings(desktop, body)
    status = desktop.wait_for(window, "label", "Status", "the status line")
    before = status.acc.description or ""
    desktop.activate_if_needed(window)
    desktop.input.key("ctrl+r")
    kd.wait_until(lambda: (status.acc.description or "") != before
                  and (status.acc.description or "").startswith("Build "), "the single-file build to end", timeout=60)
    with open(os.path.join(folder, "kr-web", "home.html"), encoding="utf-8") as f:
        kd.check('id="forms"' in f.read(), "the start page of the single-file build holds no div of the page forms")
    desktop.bring_to_front(viewer)
    shows_page(desktop, viewer, field, result, "Result", "The server received:", "the server page of a single-file build")
    desktop.screenshot("single-file-server-page")
    answer_goes_back_to_the_form(desktop, viewer, field, result[:-len("result.krml")] + "home.html")


def in_view(desktop, page, find, what):
    """The node find() gives in the previewed page, the wheel turned over the page until it lies
    wholly in the device's screen."""
    for _ in range(40):
        node = kd.wait_until(find, what)
        px, py, pw, ph = page.rect
        x, y, w, h = node.rect
        if y >= py and y + h <= py + ph and h > 0:
            return node
        desktop.input.glide(px + pw // 2, py + ph // 2)
        wheel = 5 if y + h > py + ph else 4
        desktop.input.button(True, wheel)
        desktop.input.button(False, wheel)
        time.sleep(0.1)
    raise kd.JourneyFailure(f"could not scroll {what} into the device's screen")


def page_headed(viewer, heading):
    """The preview's document when it shows the page headed heading (jQuery Mobile changing the
    page in the document leaves the document's accessible name as it was)."""
    document = viewer.find("document web")
    return document if document and document.find("heading", heading) else None


def answer_goes_back_to_the_form(desktop, viewer, field, start):
    """In the single-file build: the start page's list item Forms, a name typed, Send: the
    server's answer shows the name; its header's Back returns to Forms (it did nothing, jQuery
    Mobile having no history in the answer's new document)."""
    shows_page(desktop, viewer, field, start, "Showcase", "Welcome", "the start page of the single-file build")
    home = viewer.find("document web", "Showcase")
    items = lambda: home.find_all("label", "Forms")
    kd.wait_until(lambda: len(items()) >= 2, "the navigation bar's and the list's Forms on the start page")
    # The list's item lies below the navigation bar's.
    desktop.click(in_view(desktop, home, lambda: max(items(), key=lambda n: n.rect[1]), "the list item Forms"))
    forms = kd.wait_until(lambda: page_headed(viewer, "Forms"), "the page Forms in the preview")
    name = in_view(desktop, forms, lambda: forms.find(name="Name", showing=False,
                                                                  predicate=lambda n: n.role in ("entry", "text")),
                   "the field Name")
    desktop.click(name)
    kd.wait_until(lambda: name.has_state(kd.state("FOCUSED")), "the field Name to have the keyboard")
    desktop.input.type("Ann")
    kd.wait_until(lambda: name.text() == "Ann", "the name typed in the field Name")
    desktop.click(in_view(desktop, forms, lambda: forms.find("push button", "Send", showing=False), "the button Send"))
    answered = kd.wait_until(lambda: page_headed(viewer, "Result"), "the server's answer in the preview")
    kd.wait_until(lambda: answered.find(name="Name", predicate=lambda n: n.role in ("entry", "text") and n.text() == "Ann"),
                  "the server's answer to show the name sent")
    desktop.screenshot("single-file-answer")
    desktop.click(in_view(desktop, answered, lambda: answered.find("push button", "Back", showing=False), "the answer's Back"))
    back = kd.wait_until(lambda: page_headed(viewer, "Forms"), "Back on the answer to return to Forms")
    kd.wait_until(lambda: back.find("push button", "Send", showing=False), "the page Forms, with its Send, after Back")
    desktop.screenshot("single-file-back-to-forms")
    client_log_clean(viewer, "the preview after Back on the answer")

if __name__ == "__main__":
    sys.exit(kd.run([copied_project]))
