#pragma once

#include <core/KRXMLNode.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What names a page in a project, in one place. A page rename follows every one of these
// (KRPage::followPageRename), Delete Page's question lists them and the builder checks the
// links among them:
// - the project's start page (the setting "startPage");
// - a control's "go to page": gotoPage, and every property whose name ends in "GotoPage"
//   (a toolbar's left and right buttons);
// - the items of a list or a navigation bar (a JSON list whose items carry "gotoPage");
// - a page's form action: the page's file as a browser reads the address on a page of the web
//   folder: "result.krml", "./result.html", "/result.html", with a query or fragment after it;
// - the addresses in a box's content that name a page as in a form action, or as "#page" (the
//   page's section in a one-file site) for a link: HTML is read with the HTML parser (every
//   attribute a browser reads an address from, in any quoting), Markdown with the Markdown
//   parser (inline, reference and automatic links, and the raw HTML it holds). A rename rewrites
//   the address alone, the rest of the content byte for byte.
// "(back)" goes back in the history and names no page. Script code is not read.
enum class KRPageReferenceKind { StartPage, GotoPage, Items, FormAction, Content };

// The kind of reference a property holds, by its name without "kr_"; nullopt for none.
std::optional<KRPageReferenceKind> krPageReferenceKind(const QString &propertyName);
// The ids of the pages a value of that kind names, each once.
QStringList krPageReferenceTargets(KRPageReferenceKind kind, const QString &text);
// The value with every naming of the page oldID turned into newID, the rest of it as it was;
// null when it does not name oldID.
QString krRenamedPageReference(KRPageReferenceKind kind, const QString &text, const QString &oldID, const QString &newID);

// One naming of a page in a project.
struct KRPageLink
{
    QString pageID;   // the page the naming object is on; empty for the start page
    QString objectID; // the naming object (the page itself for its form); empty for the start page
    QString target;   // the id of the page named
    KRPageReferenceKind kind = KRPageReferenceKind::GotoPage;

    // A control's link that a tap follows: a "go to page" or an item's.
    bool isControlLink() const { return kind == KRPageReferenceKind::GotoPage || kind == KRPageReferenceKind::Items; }

    friend bool operator==(const KRPageLink &, const KRPageLink &) = default;
};

// Everything that names a page in the pages (KRPage elements of project.xml) and, when not
// empty, the start page: the start page first, then the pages' order and the document's. An
// object that names one page several times (two items) is listed once for it and each kind.
QList<KRPageLink> krPageLinks(const QList<KRXMLNode> &pageElements, const QString &startPage = QString());

// The links that lead to none of the pages, each object once for each page it names: a control's
// link, and a box's address unless a file of the user's (`userFiles`: the names of the web
// folder's top-level files that are not the build's) has its name. A form's action is left out:
// it may be sent to a program of the user's.
QList<KRPageLink> krLinksToMissingPages(const QList<KRXMLNode> &pageElements, const QStringList &userFiles = {});

// "button1 on the page “page1”, the form of the page “forms”": the objects of the links,
// each once, for a message (the start page is not named here).
QString krPageLinkList(const QList<KRPageLink> &links);
