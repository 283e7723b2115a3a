#include "wordauto/libreoffice_backend.h"

#include "common/file_kind.h"
#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "wordauto/call_watchdog.h"
#include "wordauto/file_url.h"
#include "wordauto/office_install.h"
#include "wordauto/office_process.h"
#include "wordauto/office_program.h"
#include "wordauto/office_register.h"
#include "wordauto/office_sockets.h"

#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/document/XDocumentInsertable.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicProvider.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/text/TextContentAnchorType.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/text/XTextTable.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ustring.hxx>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace quorvex {

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OString;
using rtl::OUString;

namespace {

constexpr int kRestartRequested = 81; // the office's exit code for "start me again"
constexpr int kStartAttempts = 3;
constexpr int kFailedStartsPerRun = 2; // then the run goes on without the office
constexpr int kLossesPerInput = 2; // a document that ended the office twice is not handed to it again
constexpr std::size_t kCellsLooked = 128; // table cells read for a look at a document's text
constexpr std::chrono::milliseconds kRetryConnectDeadline { 10000 };

OUString ToOUString(const std::string& utf8)
{
    return OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

std::string ToUtf8(const OUString& text)
{
    const OString utf8 = OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    return std::string(utf8.getStr(), static_cast<std::size_t>(utf8.getLength()));
}

OUString FileUrlOf(const std::string& path)
{
    return ToOUString(FileUrl(path));
}

template <typename T> Sequence<T> SequenceOf(std::initializer_list<T> items)
{
    return Sequence<T>(items.begin(), static_cast<sal_Int32>(items.size()));
}

css::beans::PropertyValue Property(const char* name, const Any& value)
{
    css::beans::PropertyValue property;
    property.Name = OUString::createFromAscii(name);
    property.Value = value;
    return property;
}

// The import filter from the file's first bytes, as Word would take a file for what it is. A
// file named as a package is read as a package even when its first bytes are damaged: Word
// never opens one as plain text, and the office's own detection would import the damaged
// bytes as text and save them as if the package had opened.
// The Word binary filter for the version the document's file information block names; Word
// 97 when none is found, as for every compound file before.
OUString WordBinaryFilterFor(const std::string& path)
{
    switch (SniffWordBinaryVersion(path)) {
    case WordBinaryVersion::WinWord6:
        return "MS WinWord 6.0";
    case WordBinaryVersion::Word95:
        return "MS Word 95";
    case WordBinaryVersion::Word97:
    case WordBinaryVersion::Unknown:
        break;
    }
    return "MS Word 97";
}

bool HoldsCompoundFile(const std::string& path)
{
    InputFile file;
    return file.Open(path) && FindCompoundFileOffset(file).has_value();
}

OUString ImportFilterFor(const std::string& path)
{
    switch (SniffFileSignature(path, SignatureMatch::WholeSignature)) {
    case FileSignature::CompoundFile:
        return WordBinaryFilterFor(path);
    case FileSignature::ZipPackage:
        return "MS Word 2007 XML";
    case FileSignature::Unknown:
        break;
    }
    if (HasOpenXmlExtension(path))
        return "MS Word 2007 XML";
    // A compound file after other bytes: left to its own detection the office would import
    // the whole file as plain text.
    return HoldsCompoundFile(path) ? WordBinaryFilterFor(path) : OUString();
}

// The export filter from the target's extension; other names keep the format the document was
// read in, and new documents become Word documents.
OUString ExportFilterFor(const std::string& path, const OUString& importFilter)
{
    const std::string extension = LowerExtension(path);
    if (extension == ".doc")
        return "MS Word 97";
    if (extension == ".dot")
        return "MS Word 97 Vorlage";
    if (HasOpenXmlExtension(path))
        return "MS Word 2007 XML";
    return importFilter.isEmpty() ? OUString("MS Word 2007 XML") : importFilter;
}

// The name `soffice --convert-to` gives its output, before the new extension.
std::string NameWithoutExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Answers every question the office asks while loading with Abort: nothing is ever shown,
// and approving the repair question crashes some versions when the document closes.
class AbortingInteractionHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override
    {
        if (!request.is())
            return;
        const auto continuations = request->getContinuations();
        for (const auto& continuation : continuations) {
            Reference<css::task::XInteractionAbort> abort(continuation, UNO_QUERY);
            if (abort.is()) {
                abort->select();
                return;
            }
        }
    }
};

Reference<css::uno::XComponentContext> LocalContext()
{
    static std::once_flag once;
    static Reference<css::uno::XComponentContext> context;
    std::call_once(once, [] {
        const std::string bootstrap = std::string("vnd.sun.star.pathname:") + office_install::kFundamentalRc;
        setenv("URE_BOOTSTRAP", bootstrap.c_str(), 0);
        try {
            context = cppu::defaultBootstrap_InitialComponentContext();
        } catch (const css::uno::Exception&) {
            context.clear();
        }
    });
    if (!context.is())
        throw WordError("the office runtime cannot be started");
    return context;
}

// The office's own words for a refusal, where it gives any.
std::string RefusalText(const css::uno::Exception& error)
{
    const std::string message = OUStringToOString(error.Message, RTL_TEXTENCODING_UTF8).getStr();
    return message.empty() ? std::string("the office refused the call")
                           : "the office refused the call: " + message.substr(0, message.find('\n'));
}

constexpr const char kTextDocumentService[] = "com.sun.star.text.TextDocument";

// A property's value from a list of them (empty when the list has none of that name).
OUString StringProperty(const Sequence<css::beans::PropertyValue>& properties, const char* name)
{
    OUString value;
    for (const auto& property : properties) {
        if (property.Name.equalsAscii(name))
            property.Value >>= value;
    }
    return value;
}

// The import filter the office's own detection picks for a file (empty when it knows none).
OUString DetectedImportFilter(const Reference<css::uno::XComponentContext>& remote, const OUString& url)
{
    Reference<css::document::XTypeDetection> detection(
        remote->getServiceManager()->createInstanceWithContext("com.sun.star.document.TypeDetection", remote),
        UNO_QUERY_THROW);
    Sequence<css::beans::PropertyValue> descriptor
        = SequenceOf<css::beans::PropertyValue>({ Property("URL", Any(url)),
            Property("InteractionHandler",
                Any(Reference<css::task::XInteractionHandler>(new AbortingInteractionHandler))) });
    const OUString type = detection->queryTypeByDescriptor(descriptor, true);
    if (type.isEmpty())
        return {};
    if (OUString filter = StringProperty(descriptor, "FilterName"); !filter.isEmpty())
        return filter;
    Reference<css::container::XNameAccess> types(detection, UNO_QUERY_THROW);
    Sequence<css::beans::PropertyValue> typeProperties;
    types->getByName(type) >>= typeProperties;
    return StringProperty(typeProperties, "PreferredFilter");
}

// The kind of document a filter reads into ("com.sun.star.text.TextDocument" for Word's).
OUString DocumentServiceOf(const Reference<css::uno::XComponentContext>& remote, const OUString& filter)
{
    Reference<css::container::XNameAccess> filters(
        remote->getServiceManager()->createInstanceWithContext("com.sun.star.document.FilterFactory", remote),
        UNO_QUERY_THROW);
    Sequence<css::beans::PropertyValue> filterProperties;
    if (!filters->hasByName(filter) || !(filters->getByName(filter) >>= filterProperties))
        return {};
    return StringProperty(filterProperties, "DocumentService");
}

// Closes a document of ours, whatever the office thinks of its changes.
void CloseDocument(const Reference<css::uno::XInterface>& document)
{
    Reference<css::util::XCloseable> closeable(document, UNO_QUERY);
    if (closeable.is())
        closeable->close(true);
    else if (Reference<css::lang::XComponent> component(document, UNO_QUERY); component.is())
        component->dispose();
}

// A document of the given kind with no window, view or layout, filled by `fill` (a new
// document or a load); one that cannot be filled is closed again. The office lays a document
// out only for a view; without one a large text is written in a fraction of the time, and the
// view's own windows are never made: LibreOffice 7.4 without its GUI files aborts when a view
// builds the window of a comment.
Reference<css::lang::XComponent> NewDocumentModel(const Reference<css::uno::XComponentContext>& remote,
    const OUString& service, const std::function<void(css::frame::XLoadable&)>& fill)
{
    Reference<css::frame::XLoadable> model(
        remote->getServiceManager()->createInstanceWithContext(service, remote), UNO_QUERY);
    if (!model.is())
        throw WordError("the office cannot make a document of this kind");
    try {
        fill(*model);
    } catch (...) {
        CloseDocument(model);
        throw;
    }
    return Reference<css::lang::XComponent>(model, UNO_QUERY);
}

} // namespace

// Shared by the back end and its sessions: the office process, the bridge to it and the
// watchdog of the call in flight. One call at a time.
struct LibreOfficeBackend::State {
    explicit State(Options chosen)
        : options(chosen)
    {
    }

    Options options;
    std::recursive_mutex mutex;
    OfficeProcess process;
    CallWatchdog watchdog;
    Reference<css::uno::XComponentContext> remote;
    Reference<css::frame::XDesktop2> desktop;
    std::string version;
    int generation = 0; // raised whenever the office is replaced
    int failedStarts = 0; // in a row
    int lossesThisInput = 0; // offices that died or were killed while the current input was repaired
    std::atomic<pid_t> livePid { -1 }; // for Interrupt, which may not wait for the mutex
    std::atomic<pid_t> convertPid { -1 }; // a conversion's own office, while it runs
    std::atomic<bool> interrupted { false };
    bool pinging = false;

    void Disconnect()
    {
        desktop.clear();
        remote.clear();
        process.Kill();
        livePid = -1;
        ++generation;
    }

    // The office was lost in the middle of a call (it died, or its deadline passed); a call on
    // a document counts against the input being repaired, a ping of an idle office does not.
    void Lose()
    {
        if (!pinging)
            ++lossesThisInput;
        Disconnect();
    }

    // An office call that touches no document: closing what is left open, checking that an
    // idle office still answers.
    template <typename Call> void Ping(Call&& call)
    {
        pinging = true;
        try {
            Guarded(options.pingDeadline, std::forward<Call>(call));
        } catch (...) {
            pinging = false;
            throw;
        }
        pinging = false;
    }

    void Connect()
    {
        if (process.IsAlive() && desktop.is())
            return;
        Disconnect();
        if (interrupted)
            throw WordError("the run was stopped");
        if (lossesThisInput >= kLossesPerInput)
            throw WordError("the office died twice on this document and is not asked again");
        if (failedStarts >= kFailedStartsPerRun)
            throw WordError("the office failed to start twice in this run and is not started again");
        try {
            ConnectToNewOffice();
            failedStarts = 0;
        } catch (const WordError&) {
            ++failedStarts;
            throw;
        }
    }

    void ConnectToNewOffice()
    {
        const auto local = LocalContext();
        const auto resolver = css::bridge::UnoUrlResolver::create(local);
        // Once an office failed to start, the next one gets a short while only: an office that
        // never answers must not cost minutes per file.
        const auto patience = failedStarts > 0 ? std::min(options.connectDeadline, kRetryConnectDeadline)
                                               : options.connectDeadline;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // A new profile makes the office end once with "restart me" after setting it up.
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            if (!process.Start())
                throw WordError("the office cannot be started");
            const OUString url
                = "uno:pipe,name=" + ToOUString(process.PipeName()) + ";urp;StarOffice.ComponentContext";
            while (std::chrono::steady_clock::now() < deadline && process.IsAlive()) {
                try {
                    remote.set(resolver->resolve(url), UNO_QUERY_THROW);
                    desktop = css::frame::Desktop::create(remote);
                    livePid = process.Pid();
                    return;
                } catch (const css::uno::Exception&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            if (process.ExitStatus() != kRestartRequested)
                break;
        }
        Disconnect();
        throw WordError("the office does not answer");
    }

    // Runs one office call under the deadline; a refusal, a broken bridge or an expired
    // deadline all come out as WordError, and the last two cost the office its life.
    template <typename Call> auto Guarded(std::chrono::milliseconds deadline, Call&& call) -> decltype(call())
    {
        const pid_t pid = process.Pid();
        watchdog.Arm(deadline, [pid] {
            if (pid > 0)
                ::kill(-pid, SIGKILL);
        });
        try {
            if constexpr (std::is_void_v<decltype(call())>) {
                call();
                if (watchdog.Disarm())
                    throw WordError("the office call ran out of time");
            } else {
                auto result = call();
                if (watchdog.Disarm())
                    throw WordError("the office call ran out of time");
                return result;
            }
        } catch (const css::lang::DisposedException&) {
            const bool expired = watchdog.Disarm();
            Lose();
            if (expired)
                throw WordError("the office call ran out of time");
            throw OfficeDied("the office went away");
        } catch (const css::uno::RuntimeException& error) {
            const bool expired = watchdog.Disarm();
            if (expired || !process.IsAlive()) {
                Lose();
                if (!expired)
                    throw OfficeDied("the office went away: " + RefusalText(error));
            }
            throw WordError(expired ? "the office call ran out of time" : RefusalText(error));
        } catch (const css::uno::Exception& error) {
            const bool expired = watchdog.Disarm();
            if (expired)
                Lose();
            throw WordError(expired ? "the office call ran out of time" : RefusalText(error));
        } catch (const WordError&) {
            if (!process.IsAlive())
                Lose();
            throw;
        }
    }

    template <typename Call> auto Guarded(Call&& call) -> decltype(call())
    {
        return Guarded(options.callDeadline, std::forward<Call>(call));
    }
};

namespace {

// The first maxUnits characters of a text document's body, selected by one cursor and handed
// over in one call, however many paragraphs they span.
std::u16string CursorText(const Reference<css::lang::XComponent>& component, std::size_t maxUnits)
{
    std::u16string text;
    Reference<css::text::XTextDocument> textDocument(component, UNO_QUERY);
    if (!textDocument.is())
        return text;
    const Reference<css::text::XTextCursor> cursor = textDocument->getText()->createTextCursor();
    cursor->gotoStart(false);
    // the count is a 16-bit one; a sample is never that long
    cursor->goRight(static_cast<sal_Int16>(std::min<std::size_t>(maxUnits, 0x7FFF)), true);
    const OUString selected = cursor->getString();
    text.assign(reinterpret_cast<const char16_t*>(selected.getStr()),
        std::min(static_cast<std::size_t>(selected.getLength()), maxUnits));
    return text;
}

struct LoadedDocument {
    Reference<css::lang::XComponent> component;
    OUString importFilter;
    Reference<css::text::XTextCursor> selection; // where text goes
    Reference<css::text::XTextCursor> fontRange; // from Selection.Start to the end
};

class LibreOfficeSession final : public OfficeSession {
public:
    explicit LibreOfficeSession(std::shared_ptr<LibreOfficeBackend::State> state)
        : m_state(std::move(state))
        , m_generation(m_state->generation)
    {
    }

    ~LibreOfficeSession() override
    {
        try {
            Quit();
        } catch (...) {
            // the office is gone; so are its documents
        }
    }

    void SetVisible(bool) override { } // a headless office shows nothing

    std::string Version() override
    {
        std::lock_guard lock(m_state->mutex);
        CheckOffice();
        if (m_state->version.empty()) {
            m_state->version = m_state->Guarded([&] {
                const auto provider = css::configuration::theDefaultProvider::get(m_state->remote);
                css::beans::NamedValue path("nodepath", Any(OUString("/org.openoffice.Setup/Product")));
                Reference<css::container::XNameAccess> product(
                    provider->createInstanceWithArguments(
                        "com.sun.star.configuration.ConfigurationAccess", SequenceOf<Any>({ Any(path) })),
                    UNO_QUERY_THROW);
                OUString name, version;
                product->getByName("ooName") >>= name;
                product->getByName("ooSetupVersionAboutBox") >>= version;
                return ToUtf8(name) + " " + ToUtf8(version);
            });
        }
        return m_state->version;
    }

    bool HasDocuments() override
    {
        std::lock_guard lock(m_state->mutex);
        return m_generation == m_state->generation && m_state->desktop.is();
    }

    std::optional<DocumentId> AddDocument() override
    {
        std::lock_guard lock(m_state->mutex);
        CheckOffice();
        auto component = m_state->Guarded([&] {
            return NewDocumentModel(m_state->remote, OUString(kTextDocumentService),
                [](css::frame::XLoadable& model) { model.initNew(); });
        });
        if (!component.is())
            return std::nullopt;
        return Remember(component, {});
    }

    std::optional<DocumentId> OpenDocument(const OpenArguments& arguments) override
    {
        std::lock_guard lock(m_state->mutex);
        CheckOffice();
        const OUString url = FileUrlOf(arguments.fileName);
        const OUString chosenFilter = ImportFilterFor(arguments.fileName);
        OUString filter = chosenFilter;
        auto component = m_state->Guarded([&] {
            if (filter.isEmpty())
                filter = DetectedImportFilter(m_state->remote, url);
            const OUString service
                = filter.isEmpty() ? OUString() : DocumentServiceOf(m_state->remote, filter);
            if (service.isEmpty())
                return Reference<css::lang::XComponent>();
            std::vector<css::beans::PropertyValue> properties = {
                Property("URL", Any(url)),
                Property("FilterName", Any(filter)),
                Property("ReadOnly", Any(true)), // never a lock file beside the user's file
                Property("RepairPackage", Any(arguments.openAndRepair)),
                Property("MacroExecutionMode", Any(sal_Int16(0))), // never run macros
                Property("UpdateDocMode", Any(sal_Int16(0))), // never fetch links
                Property("InteractionHandler",
                    Any(Reference<css::task::XInteractionHandler>(new AbortingInteractionHandler))),
            };
            return NewDocumentModel(m_state->remote, service, [&](css::frame::XLoadable& model) {
                model.load(Sequence<css::beans::PropertyValue>(
                    properties.data(), static_cast<sal_Int32>(properties.size())));
            });
        });
        if (!component.is())
            throw WordError("the office could not open the file");
        return Remember(component, chosenFilter);
    }

    void SaveAs(DocumentId id, const std::string& fileName) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Find(id);
        const OUString url = FileUrlOf(fileName);
        m_state->Guarded([&] {
            Reference<css::frame::XStorable> storable(document.component, UNO_QUERY_THROW);
            storable->storeToURL(url,
                SequenceOf<css::beans::PropertyValue>(
                    { Property("FilterName", Any(ExportFilterFor(fileName, document.importFilter))),
                        Property("Overwrite", Any(true)) }));
        });
    }

    void Close(DocumentId id, int) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument document = Find(id);
        m_documents.erase(id);
        CloseComponent(document.component);
    }

    bool HasInlineShapes(DocumentId id) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Find(id);
        // Even a query can meet an office that died: every UNO call goes through the guard.
        return m_state->Guarded(
            [&] { return Reference<css::text::XTextDocument>(document.component, UNO_QUERY).is(); });
    }

    std::string ImportFilterOf(DocumentId id) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Find(id);
        return m_state->Guarded([&] {
            Reference<css::frame::XModel> model(document.component, UNO_QUERY);
            if (!model.is())
                return std::string();
            for (const auto& argument : model->getArgs()) {
                OUString filter;
                if (argument.Name == "FilterName" && (argument.Value >>= filter))
                    return std::string(OUStringToOString(filter, RTL_TEXTENCODING_UTF8).getStr());
            }
            return std::string();
        });
    }

    std::u16string TextOf(DocumentId id, std::size_t maxUnits) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Find(id);
        return m_state->Guarded([&] {
            // Paragraph by paragraph, so that a large document is not sent over whole.
            std::u16string text;
            Reference<css::text::XTextDocument> textDocument(document.component, UNO_QUERY);
            if (!textDocument.is())
                return text;
            Reference<css::container::XEnumerationAccess> paragraphs(textDocument->getText(), UNO_QUERY);
            if (!paragraphs.is())
                return text;
            auto append = [&](const OUString& part, char16_t after) {
                text.append(reinterpret_cast<const char16_t*>(part.getStr()),
                    static_cast<std::size_t>(part.getLength()));
                text.push_back(after);
            };
            // A document of tables has its text in their cells; each costs calls of its own, so
            // only so many are looked at.
            std::size_t cellsLeft = kCellsLooked;
            const auto enumeration = paragraphs->createEnumeration();
            while (text.size() < maxUnits && enumeration->hasMoreElements()) {
                const Any element = enumeration->nextElement();
                Reference<css::text::XTextRange> paragraph(element, UNO_QUERY);
                if (paragraph.is()) {
                    append(paragraph->getString(), u'\n');
                    continue;
                }
                Reference<css::text::XTextTable> table(element, UNO_QUERY);
                if (!table.is())
                    continue;
                for (const OUString& name : table->getCellNames()) {
                    if (text.size() >= maxUnits || cellsLeft == 0)
                        break;
                    --cellsLeft;
                    Reference<css::text::XText> cell(table->getCellByName(name), UNO_QUERY);
                    if (cell.is())
                        append(cell->getString(), u'\t');
                }
                text.push_back(u'\n');
            }
            if (text.size() > maxUnits)
                text.resize(maxUnits);
            return text;
        });
    }

    std::u16string TextSampleOf(DocumentId id, std::size_t maxUnits) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            LoadedDocument& document = Find(id);
            try {
                return m_state->Guarded([&] { return CursorText(document.component, maxUnits); });
            } catch (const OfficeDied&) {
                throw;
            } catch (const WordError&) {
                // no cursor goes over this document's text: its paragraphs are read one by one
            }
        }
        return TextOf(id, maxUnits);
    }

    void AddPicture(DocumentId id, const std::string& fileName) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Find(id);
        const OUString url = FileUrlOf(fileName);
        m_state->Guarded([&] {
            const auto provider = css::graphic::GraphicProvider::create(m_state->remote);
            const auto graphic = provider->queryGraphic(
                SequenceOf<css::beans::PropertyValue>({ Property("URL", Any(url)) }));
            if (!graphic.is())
                throw WordError("the office cannot read the picture");
            Reference<css::lang::XMultiServiceFactory> factory(document.component, UNO_QUERY_THROW);
            Reference<css::text::XTextContent> shape(
                factory->createInstance("com.sun.star.text.TextGraphicObject"), UNO_QUERY_THROW);
            Reference<css::beans::XPropertySet> shapeProperties(shape, UNO_QUERY_THROW);
            shapeProperties->setPropertyValue(
                "AnchorType", Any(css::text::TextContentAnchorType_AS_CHARACTER));
            shapeProperties->setPropertyValue("Graphic", Any(graphic));
            shapeProperties->setPropertyValue("Size", Any(DisplaySizeOf(graphic)));
            const auto text
                = Reference<css::text::XTextDocument>(document.component, UNO_QUERY_THROW)->getText();
            text->insertTextContent(text->getEnd(), shape, false);
        });
    }

    bool HasSelection() override
    {
        std::lock_guard lock(m_state->mutex);
        return m_active != 0 && m_documents.count(m_active) != 0 && m_documents.at(m_active).selection.is();
    }

    void InsertFile(const std::string& fileName) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Active();
        const OUString url = FileUrlOf(fileName);
        m_state->Guarded([&] {
            Reference<css::document::XDocumentInsertable> insertable(document.selection, UNO_QUERY_THROW);
            insertable->insertDocumentFromURL(url,
                SequenceOf<css::beans::PropertyValue>(
                    { Property("FilterName", Any(OUString("Text (encoded)"))),
                        Property("FilterOptions", Any(OUString("UTF8"))) }));
        });
    }

    void SetSelectionText(const std::u16string& text) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Active();
        m_state->Guarded([&] {
            document.selection->setString(OUString(
                reinterpret_cast<const sal_Unicode*>(text.data()), static_cast<sal_Int32>(text.size())));
        });
    }

    void SetSelectionStart(int start) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Active();
        m_state->Guarded([&] {
            const auto text
                = Reference<css::text::XTextDocument>(document.component, UNO_QUERY_THROW)->getText();
            auto range = text->createTextCursor();
            range->gotoStart(false);
            range->goRight(static_cast<sal_Int16>(std::clamp(start, 0, 32767)), false);
            range->gotoEnd(true);
            document.fontRange = range;
        });
    }

    bool HasSelectionRangeFont() override
    {
        std::lock_guard lock(m_state->mutex);
        return m_active != 0 && m_documents.count(m_active) != 0 && m_documents.at(m_active).fontRange.is();
    }

    void SetSelectionFontName(const std::string& name) override
    {
        std::lock_guard lock(m_state->mutex);
        LoadedDocument& document = Active();
        m_state->Guarded([&] {
            Reference<css::beans::XPropertySet> properties(document.fontRange, UNO_QUERY_THROW);
            properties->setPropertyValue("CharFontName", Any(ToOUString(name)));
        });
    }

    void Quit() override
    {
        std::lock_guard lock(m_state->mutex);
        auto documents = std::move(m_documents);
        m_documents.clear();
        m_active = 0;
        for (auto& [id, document] : documents)
            CloseComponent(document.component);
    }

private:
    void CheckOffice()
    {
        if (m_generation != m_state->generation || !m_state->desktop.is())
            throw WordError("this instance's office has ended");
    }

    DocumentId Remember(const Reference<css::lang::XComponent>& component, const OUString& importFilter)
    {
        LoadedDocument document { component, importFilter, {}, {} };
        document.selection = m_state->Guarded([&] {
            Reference<css::text::XTextCursor> cursor;
            Reference<css::text::XTextDocument> text(component, UNO_QUERY);
            if (text.is()) {
                cursor = text->getText()->createTextCursor();
                cursor->gotoStart(false);
            }
            return cursor;
        });
        const DocumentId id = ++m_nextId;
        m_documents[id] = document;
        m_active = id;
        return id;
    }

    LoadedDocument& Find(DocumentId id)
    {
        CheckOffice();
        const auto found = m_documents.find(id);
        if (found == m_documents.end())
            throw WordError("no such document");
        return found->second;
    }

    LoadedDocument& Active() { return Find(m_active); }

    void CloseComponent(const Reference<css::lang::XComponent>& component)
    {
        if (!component.is() || m_generation != m_state->generation || !m_state->desktop.is())
            return;
        m_state->Ping([&] { CloseDocument(component); });
    }

    // Pictures keep their own size, within a page's width.
    static css::awt::Size DisplaySizeOf(const Reference<css::graphic::XGraphic>& graphic)
    {
        css::awt::Size size(5000, 5000);
        Reference<css::beans::XPropertySet> properties(graphic, UNO_QUERY);
        if (properties.is())
            properties->getPropertyValue("Size100thMM") >>= size;
        constexpr sal_Int32 kMaxWidth = 16000;
        if (size.Width <= 0 || size.Height <= 0)
            size = css::awt::Size(5000, 5000);
        if (size.Width > kMaxWidth) {
            size.Height
                = static_cast<sal_Int32>(static_cast<long long>(size.Height) * kMaxWidth / size.Width);
            size.Width = kMaxWidth;
        }
        return size;
    }

    std::shared_ptr<LibreOfficeBackend::State> m_state;
    int m_generation;
    std::map<DocumentId, LoadedDocument> m_documents;
    DocumentId m_nextId = 0;
    DocumentId m_active = 0;
};

} // namespace

LibreOfficeBackend::LibreOfficeBackend()
    : LibreOfficeBackend(Options {})
{
}

LibreOfficeBackend::LibreOfficeBackend(Options options)
    : m_state(std::make_shared<State>(options))
{
    // A write to the pipe of an office that has just died must fail as a call, not end the
    // process with SIGPIPE: every program that talks to an office ignores it (the office
    // itself gets the default back when it starts).
    signal(SIGPIPE, SIG_IGN);
    office_register::EndOfficesOfEndedRuns();
    RemoveSocketsOfEndedRuns();
}

LibreOfficeBackend::~LibreOfficeBackend()
{
    std::lock_guard lock(m_state->mutex);
    m_state->Disconnect();
}

void LibreOfficeBackend::BeginInput()
{
    std::lock_guard lock(m_state->mutex);
    m_state->lossesThisInput = 0;
}

void LibreOfficeBackend::Interrupt()
{
    m_state->interrupted = true;
    if (const pid_t pid = m_state->livePid; pid > 0)
        ::kill(-pid, SIGKILL);
    if (const pid_t pid = m_state->convertPid; pid > 0)
        ::kill(-pid, SIGKILL);
}

std::unique_ptr<OfficeSession> LibreOfficeBackend::CreateInstance()
{
    std::lock_guard lock(m_state->mutex);
    m_state->Connect();
    return std::make_unique<LibreOfficeSession>(m_state);
}

void LibreOfficeBackend::TerminateInstances()
{
    office_register::EndOfficesOfEndedRuns();
    std::lock_guard lock(m_state->mutex);
    if (!m_state->process.IsAlive() || !m_state->desktop.is()) {
        m_state->Disconnect();
        return;
    }
    // An idle office that answers stays warm for the next instance; whatever documents are
    // still open in a window of it are ours, and are closed (the sessions close the documents
    // they made, which have none). One that does not answer is killed.
    try {
        m_state->Ping([&] {
            Reference<css::container::XEnumerationAccess> components(
                m_state->desktop->getComponents(), UNO_QUERY_THROW);
            const auto enumeration = components->createEnumeration();
            std::vector<Reference<css::util::XCloseable>> open;
            while (enumeration->hasMoreElements())
                open.emplace_back(enumeration->nextElement(), UNO_QUERY);
            for (const auto& document : open) {
                if (document.is())
                    document->close(true);
            }
        });
    } catch (const WordError&) {
        m_state->Disconnect();
    }
}

bool LibreOfficeBackend::IsRunningFromEarlierRun()
{
    office_register::EndOfficesOfEndedRuns();
    return !office_register::LiveOfficesOfEndedRuns().empty();
}

Outcome LibreOfficeBackend::ConvertInOwnProcess(const std::string& source, const std::string& target)
{
    // An office that died because the run was stopped is no reason to start another.
    if (m_state->interrupted)
        return Outcome::Failed("the run was stopped");
    const std::string program = OfficeBinaryToStart();
    if (program.empty())
        return Outcome::Failed("no office is installed");
    const std::string extension = LowerExtension(target);
    if (extension.size() < 2)
        return Outcome::Failed("the target's name says no format");
    const OUString importFilter = ImportFilterFor(source);
    const std::string exportFilter = ToUtf8(ExportFilterFor(target, importFilter));
    // A folder of its own, new each time: the conversion's profile, home and output.
    const std::string folder = TempFolderPath() + "convert/";
    RemoveFolderTree(folder);
    const std::string out = folder + "out/";
    CDirectoryManager().CreateFolderPath(out);
    std::vector<std::string> arguments;
    if (!importFilter.isEmpty())
        arguments.push_back("--infilter=" + ToUtf8(importFilter));
    arguments.insert(arguments.end(),
        { "--convert-to", extension.substr(1) + ":" + exportFilter, "--outdir", out, source });
    const pid_t pid = StartHeadlessOffice(program, folder, arguments);
    if (pid <= 0)
        return Outcome::Failed("the office cannot be started");
    office_register::Register(pid);
    m_state->convertPid = pid;
    const auto deadline = std::chrono::steady_clock::now() + m_state->options.callDeadline;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && !m_state->interrupted
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        ::kill(-pid, SIGKILL);
        (void)waitpid(pid, &status, 0);
    }
    ::kill(-pid, SIGKILL); // whatever it left behind in its group
    m_state->convertPid = -1;
    office_register::Unregister(pid);
    // A conversion cut short leaves the socket that guarded its profile.
    RemoveGuardSocketOfEndedOffice(FileUrl(folder + "profile/"));
    const std::string converted = out + NameWithoutExtension(FileNameOf(source)) + extension;
    Outcome outcome = Outcome::Done();
    if (ended == 0)
        outcome = Outcome::Failed(
            m_state->interrupted ? "the run was stopped" : "the conversion ran out of time");
    else if (!FileHasContent(converted))
        outcome = Outcome::Failed("the conversion made no document");
    else if (!CopyFileReplacing(converted, target))
        outcome = Outcome::Failed("the converted document could not be written");
    RemoveFolderTree(folder);
    return outcome;
}

int LibreOfficeBackend::OfficeStarts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->process.Starts();
}

int LibreOfficeBackend::OfficePid() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->process.IsAlive() ? m_state->process.Pid() : -1;
}

void LibreOfficeBackend::SetCallDeadline(std::chrono::milliseconds deadline)
{
    std::lock_guard lock(m_state->mutex);
    m_state->options.callDeadline = deadline;
}

} // namespace quorvex
