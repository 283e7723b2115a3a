// Documents that name things outside themselves (linked pictures on a web address and in a
// local file, an external template, a linked object) repaired with the real LibreOffice: the
// office fetches none of them and opens no file but its own.

#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/paths.h"
#include "pipeline/repair_worker.h"
#include "support/libreoffice.h"
#include "support/quiet_events.h"
#include "support/scratch_folder.h"
#include "support/zip_builder.h"
#include "wordauto/libreoffice_backend.h"
#include "wordauto/office_launcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

namespace quorvex {
namespace {

using test::ScratchFolder;
using test::WriteFile;

// A TCP listener on the loopback address that never accepts: a connection attempt from the
// office stays queued, so it is seen even when the office gave up at once. Closed, its port
// refuses connections; reopened, it listens on the same port again.
class BeaconListener {
public:
    // Port 0 lets the system choose a free port, which Open reads back into m_port.
    BeaconListener() { Open(0); }
    ~BeaconListener() { Close(); }

    void Close()
    {
        if (m_socket >= 0)
            close(m_socket);
        // poll ignores a negative descriptor, so SawConnection reports false until Reopen.
        m_socket = -1;
    }
    // Reopening on m_port makes every URL built before Close reach the listener again.
    void Reopen() { Open(m_port); }

    std::string Url(const std::string& name) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name;
    }
    bool SawConnection() const
    {
        // A zero timeout checks the present moment. A listening socket is readable while a
        // connection waits in its queue, and since nothing accepts, every attempt since opening
        // still waits.
        pollfd poll_fd { m_socket, POLLIN, 0 };
        return poll(&poll_fd, 1, 0) > 0;
    }

private:
    void Open(int port)
    {
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        (void)setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        socklen_t length = sizeof address;
        // On any failure only a test failure is recorded, and m_port takes whatever the address
        // holds.
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_socket, 64) != 0
            || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        // With port 0, getsockname has written the port that the system chose.
        m_port = ntohs(address.sin_port);
    }

    int m_socket = -1;
    int m_port = 0;
};

// Counts opens and reads of one file (the file system may not record access times).
class FileWatch {
public:
    explicit FileWatch(const std::string& path)
    {
        // IN_NONBLOCK makes read return -1 at once when no event is queued, instead of waiting.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_OPEN and IN_ACCESS report opening the file and reading from it.
        if (m_fd < 0 || inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_ACCESS) < 0)
            ADD_FAILURE() << "cannot watch " << path;
    }
    ~FileWatch() { close(m_fd); }

    bool SawAccess() const
    {
        // Room for one event with the longest possible name, aligned as inotify_event requires.
        // One event is enough to report access.
        alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
        // Any positive read means at least one open or read since the watch began. The events read
        // here are consumed.
        return read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd = -1;
};

std::string Drawing(const std::string& relationship, int id)
{
    // The blip uses r:link, not r:embed, so the image exists only at the relationship's target. id
    // numbers both docPr and cNvPr and names the picture P<id>.
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"952500\" cy=\"952500\"/><wp:docPr id=\""
        + std::to_string(id) + "\" name=\"P" + std::to_string(id)
        + "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
          "<pic:pic><pic:nvPicPr><pic:cNvPr id=\""
        + std::to_string(id) + "\" name=\"P" + std::to_string(id) + "\"/><pic:cNvPicPr/></pic:nvPicPr>"
        + "<pic:blipFill><a:blip r:link=\"" + relationship
        + "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
          "y=\"0\"/><a:ext cx=\"952500\" cy=\"952500\"/></a:xfrm><a:prstGeom "
          "prst=\"rect\"/></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

std::string ExternalRelationship(const std::string& id, const std::string& type, const std::string& target)
{
    // TargetMode="External" marks the target as lying outside the package. type is appended to the
    // relationships namespace.
    return "<Relationship Id=\"" + id
        + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type
        + "\" Target=\"" + target + "\" TargetMode=\"External\"/>";
}

// A package with a picture linked on the web, one linked in a local file, an object linked on
// the web, a picture field naming a web address and a template on the web.
std::string LinkingPackage(const BeaconListener& beacon, const std::string& localPicture)
{
    // Shared by document.xml and settings.xml, which both use the w: and r: prefixes.
    const std::string namespaces
        = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
          " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    // A text line, the two linked pictures, a linked object with its own picture and
    // UpdateMode="Always", and an INCLUDEPICTURE field aimed at the listener.
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document"
        + namespaces
        + " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
          " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
          " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\""
          " xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:v=\"urn:schemas-microsoft-com:vml\">"
          "<w:body><w:p><w:r><w:t>Linked pictures follow</w:t></w:r></w:p><w:p>"
        + Drawing("rIdWeb", 1) + Drawing("rIdFile", 2)
        + "</w:p><w:p><w:r><w:object><v:shape id=\"ole1\" style=\"width:50pt;height:50pt\"><v:imagedata "
          "r:id=\"rIdOleImage\"/></v:shape><o:OLEObject Type=\"Link\" ProgID=\"Word.Document.12\" "
          "ShapeID=\"ole1\" r:id=\"rIdOle\" UpdateMode=\"Always\"/></w:object></w:r></w:p>"
          "<w:p><w:fldSimple w:instr=\" INCLUDEPICTURE &quot;"
        + beacon.Url("field.png")
        + "&quot; \\d \"><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p></w:body></w:document>";
    const std::string relationshipsHead
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    const std::string documentRelationships = relationshipsHead
        + ExternalRelationship("rIdWeb", "image", beacon.Url("beacon.png"))
        + ExternalRelationship("rIdFile", "image", "file://" + localPicture)
        + ExternalRelationship("rIdOleImage", "image", beacon.Url("object.png"))
        + ExternalRelationship("rIdOle", "oleObject", beacon.Url("object.docx"))
        + "<Relationship Id=\"rIdSettings\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" "
          "Target=\"settings.xml\"/></Relationships>";
    test::ZipBuilder zip;
    zip.Add({ .name = "[Content_Types].xml",
        .content
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
          "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override "
          "PartName=\"/word/document.xml\" "
          "ContentType=\"application/"
          "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/><Override "
          "PartName=\"/word/settings.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
          "</Types>" });
    zip.Add({ .name = "_rels/.rels",
        .content = relationshipsHead
            + "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
              "Target=\"word/document.xml\"/></Relationships>" });
    zip.Add({ .name = "word/document.xml", .content = document });
    zip.Add({ .name = "word/_rels/document.xml.rels", .content = documentRelationships });
    // attachedTemplate reaches the template through rIdTemplate, and linkStyles asks for styles to
    // be taken from it.
    zip.Add({ .name = "word/settings.xml",
        .content = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:settings" + namespaces
            + "><w:attachedTemplate r:id=\"rIdTemplate\"/><w:linkStyles/></w:settings>" });
    zip.Add({ .name = "word/_rels/settings.xml.rels",
        .content = relationshipsHead
            + ExternalRelationship("rIdTemplate", "attachedTemplate", beacon.Url("template.dotx"))
            + "</Relationships>" });
    return zip.Build();
}

TEST(LinkedContent, TheOfficeFetchesNoLinkAndOpensNoFileButItsInput)
{
    ScratchFolder scratch;
    const std::string picture = scratch / "linked.png";
    // A real picture at the local path, so an office that followed the file link would find
    // something to open.
    WriteFile(picture, test::SimplePng(4, 4));
    BeaconListener beacon;
    const std::string package = scratch / "in/linked.docx";
    CDirectoryManager().CreateFolderPath(scratch / "in/");
    // The URLs carry the listener's port, chosen when it was constructed.
    WriteFile(package, LinkingPackage(beacon, picture));
    std::vector<std::string> inputs = { package };
    // The same links in a Word 97 document, written by an office that is not ours and follows
    // links: the listener is closed meanwhile, and the picture not watched yet.
    beacon.Close();
    // Returns the path of the made .doc, or an empty string when nothing was made.
    const std::string doc = test::LibreOfficeConvert(package, "doc:MS Word 97", scratch / "made/");
    // Same port again, so the links in both inputs reach the listener.
    beacon.Reopen();
    if (!doc.empty())
        inputs.push_back(doc);
    else
        ADD_FAILURE() << "the office made no .doc of the linking package";
    // Watching starts only now, so reads made during the conversion are not counted.
    FileWatch watch(picture);

    const std::string runFolder = scratch / "out/Rec/";
    CDirectoryManager().CreateFolderPath(runFolder);
    RepairJob job(inputs, runFolder);
    // The real LibreOffice backend, unlike the scripted office used in the other pipeline tests.
    LibreOfficeBackend office;
    QtImageComponent images;
    NoOfficeTimer timer;
    FileDispatcher dispatcher(office, images, timer);
    test::QuietEvents events;
    RepairWorker(job, dispatcher, events).Run();

    // Every input, the package and the .doc alike, must end Done.
    EXPECT_THAT(job.statuses, ::testing::Each(std::string(kStatusDone)));
    EXPECT_TRUE(PathExists(runFolder + "linked.docx/linked.docx")) << "the office re-saved the package";
    // An attempt made at any point in the run would still be queued, since nothing accepts it.
    EXPECT_FALSE(beacon.SawConnection()) << "the office fetched a link";
    EXPECT_FALSE(watch.SawAccess()) << "the office opened the linked local picture";
    // The namespace checks apply only when the office runs cut off from the network.
    if (OfficeIsCutOffFromNetwork()) {
        // Its pipe, a socket in the file system, still reaches it across network namespaces.
        EXPECT_THAT(Application(office).Version(), ::testing::StartsWith("LibreOffice"));
        // These links name the network namespaces of this process and of the office. Different
        // targets mean the office runs in a namespace of its own.
        EXPECT_NE(std::filesystem::read_symlink("/proc/self/ns/net"),
            std::filesystem::read_symlink("/proc/" + std::to_string(office.OfficePid()) + "/ns/net"));
    }
}

} // namespace
} // namespace quorvex
