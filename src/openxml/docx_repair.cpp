// The repair of one Open XML package: the office's re-save of an unchanged copy, the entries
// found in the raw bytes packed into a rebuilt package and into a skeleton package with fixed
// parts (each re-saved only while no re-save has worked yet), the main document's text in a
// document of its own, and the pictures in "Media/".

#include "openxml/docx_repairer.h"

#include "common/folder_helpers.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/repair_output.h"
#include "common/temp_folder.h"
#include "wordauto/output_writer.h"
#include "wordauto/word_resave.h"

#include <unistd.h>

#include <future>
#include <stdexcept>
#include <system_error>

namespace quorvex {

void DocxRepairer::SetStatus(const char* text)
{
    if (m_pStatus != nullptr)
        m_pStatus->SetStatusText(text);
}

WrittenOutput DocxRepairer::ResaveThroughOffice(
    const std::string& sourcePath, const std::string& targetPath, const DocxExpectation& expectation)
{
    if (m_pOffice == nullptr)
        return { Outcome::Failed("no office to re-save with"), {} };
    return ResaveDocxThroughWord(*m_pOffice, sourcePath, targetPath, expectation);
}

std::vector<std::string> DocxRepairer::ChargeSalvagedPictures(
    const std::string& mediaFolder, std::size_t& leftOut)
{
    std::vector<std::string> pictures;
    ListFolderFiles(mediaFolder, pictures);
    leftOut = 0;
    std::erase_if(pictures, [&](const std::string& picture) {
        const bool fits = m_pBudget->Charge(FileSizeOf(picture));
        leftOut += fits ? 0 : 1;
        return !fits;
    });
    return pictures;
}

void DocxRepairer::MoveSalvagedPictures(const std::vector<std::string>& pictures)
{
    if (pictures.empty())
        return;
    const std::string media = m_strDestinationFolder + "Media/";
    CDirectoryManager().CreateFolderPath(media);
    std::size_t moved = 0;
    for (const std::string& picture : pictures)
        moved += ReplaceFile(picture, media + FileNameOf(picture)) ? 1 : 0;
    if (moved == 0)
        RemoveFolderTree(media);
}

void DocxRepairer::ZipFolderWithinBudget(
    const std::string& folder, const std::string& archivePath, const char* what, ReasonList& reasons)
{
    ZipFolder(folder, archivePath);
    if (PathExists(archivePath) && !m_pBudget->Charge(FileSizeOf(archivePath))) {
        (void)unlink(archivePath.c_str());
        reasons.Add(std::string(what) + " was not made: " + m_pBudget->Reason());
    }
}

namespace {

// The work on the main part that needs no more of the repairer than the part: the skeleton's
// rewrite of it, then its text, one after the other on a thread of their own.
struct MainPartWork {
    struct Paths {
        std::string part;
        std::string rewriteTarget;
        std::string salvagedPart; // the part as salvaged, when the work folder holds it closed
        std::string text;
    };

    // The paths are made by the caller: the temporary folder is its thread's.
    void Start(DocxRepairer& repairer, Paths paths, std::uint64_t textLimit)
    {
        const auto work = [this, &repairer, paths = std::move(paths), textLimit] {
            // The text is read from the part as it was salvaged, all of it, and from the
            // rewrite where the part is rewritten; the file is open before the rewrite is
            // handed over, and so before it is renamed into the part's place.
            InputFile source;
            try {
                DocxRepairer::RewrittenPart made
                    = repairer.RewriteForSkeleton(paths.part, paths.rewriteTarget);
                (void)source.Open(!paths.salvagedPart.empty() ? paths.salvagedPart
                        : made.written                        ? made.path
                                                              : paths.part);
                rewritten.set_value(std::move(made));
            } catch (...) {
                rewritten.set_exception(std::current_exception());
                throw;
            }
            return repairer.WriteTextOf(source, paths.text, textLimit);
        };
        try {
            text = std::async(std::launch::async, work);
        } catch (const std::system_error&) {
            // No thread to be had: the same work, here and now.
            std::promise<DocxRepairer::WrittenText> done;
            done.set_value(work());
            text = done.get_future();
        }
    }

    std::promise<DocxRepairer::RewrittenPart> rewritten;
    std::future<DocxRepairer::RewrittenPart> rewrite = rewritten.get_future();
    // Declared last: its end waits for the thread, which uses what is above.
    std::future<DocxRepairer::WrittenText> text;
};

} // namespace

std::string PackageExtensionOf(const std::string& path)
{
    const std::string name = FileNameOf(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return ".docx";
    return name.substr(dot);
}

std::string DocxRepairer::SetClosedMainPartInPlace(const std::string& partPath, ReasonList& reasons)
{
    if (!m_partsNotWhole.contains(partPath) || IsWellFormedXml(partPath))
        return {};
    const std::string closed = TempFolderPath() + NewGuidName();
    const std::uint64_t kept = CloseCutMainPart(partPath, closed);
    if (kept == 0)
        return {};
    const std::string aside = TempFolderPath() + NewGuidName();
    if (std::rename(partPath.c_str(), aside.c_str()) != 0) {
        (void)unlink(closed.c_str());
        return {};
    }
    if (std::rename(closed.c_str(), partPath.c_str()) != 0) {
        (void)std::rename(aside.c_str(), partPath.c_str());
        (void)unlink(closed.c_str());
        return {};
    }
    reasons.Add("The main document part, cut short, was closed after its last whole paragraph or table ("
        + FormatCount(kept) + " of its " + FormatCount(FileSizeOf(aside))
        + " bytes) for the rebuilt packages");
    return aside;
}

EngineResult DocxRepairer::Repair(const std::string& inputPath, const std::string& destinationFolder)
{
    if (destinationFolder.empty())
        throw std::invalid_argument("the destination folder is empty");
    const std::string workFolder = WorkFolderPath();
    m_strDestinationFolder = WithTrailingSeparator(destinationFolder);
    RepairOutputs outputs;
    ReasonList reasons;

    const std::string& d = m_strDestinationFolder;
    // Outputs are named after the input; an input without an extension gets the package's.
    std::string n = FileNameOf(inputPath);
    if (n.find('.') == std::string::npos)
        n += m_strExtension;
    SetStatus("Opening file..");
    const Outcome opened = OpenInput(inputPath);

    // The entries are salvaged first: what the main part holds decides whether the office's
    // reading of the package is the document.
    std::string mainPart = "word/document.xml";
    DocxExpectation expectation;
    bool strict = false;
    Outcome salvaged = Outcome::Done();
    if (opened.Succeeded()) {
        SetStatus("Opening file Done..");
        SetStatus("Extracting file content..");
        salvaged = SalvageEntries(workFolder);
        SetStatus("Extracting file content Done..");
        mainPart = FindMainDocumentPart(workFolder);
        expectation.mainPartHoldsText = PartHoldsBodyText(workFolder + mainPart);
        strict = IsStrictDocumentPart(workFolder + mainPart);
        if (strict)
            ConvertStrictPartsToTransitional(workFolder);
    }

    // The office reads an unchanged copy, never the user's file itself; the copy goes as soon
    // as the re-save is done, so no copy of the user's document stays behind. A strict package
    // is not given to the office as it is (the office can fail on it): its rebuilt package,
    // turned transitional, is.
    const std::string copy = TempFolderPath() + NewGuidName() + m_strExtension;
    WrittenOutput saved { Outcome::Failed("the input could not be copied for the office"), {} };
    if (strict)
        saved.outcome
            = Outcome::Failed("the package is a strict one, which the office reads only when rebuilt");
    else if (opened.Succeeded() && CopyIntoNewFile(m_input, copy))
        saved = ResaveThroughOffice(copy, d + n, expectation);
    (void)unlink(copy.c_str());
    outputs.Add(saved.path, OutputKind::ResavedDocument);
    reasons.Add(saved.outcome.WithContext("The office's re-save of the package: "));

    if (opened.IsFailed()) {
        SetStatus("Opening file Fail..");
        reasons.Add(opened);
    } else {
        reasons.Add(salvaged);
        SetStatus("Making new file..");
        SetStatus("Making New content file..");
        const std::string mainFolder = mainPart.substr(0, mainPart.rfind('/') + 1);
        // The pictures are charged here and moved out of the work folder once the rebuilt
        // package, which holds them too, is made.
        std::size_t leftOut = 0;
        const std::vector<std::string> pictures
            = ChargeSalvagedPictures(workFolder + mainFolder + "media/", leftOut);
        if (leftOut > 0)
            reasons.Add(FormatCount(leftOut) + (leftOut == 1 ? " picture was" : " pictures were")
                + " not copied: " + m_pBudget->Reason());
        std::string salvagedMainPart; // kept aside while the packages hold the part closed
        if (!saved) {
            if (WriteMissingPackageLists(workFolder, mainPart))
                reasons.Add("The package's list of content types or its relationships did not come back "
                            "whole: the rebuilt package has ours");
            salvagedMainPart = SetClosedMainPartInPlace(workFolder + mainPart, reasons);
            const std::vector<std::string> left = LeaveOutMalformedDamagedParts(workFolder, mainPart);
            if (!left.empty())
                reasons.Add(FormatCount(left.size())
                    + (left.size() == 1 ? " damaged part that is not well-formed XML (" + left.front()
                                + ") was left out of the rebuilt package"
                                        : " damaged parts that are not well-formed XML (the first: "
                                + left.front() + ") were left out of the rebuilt package"));
        }
        const MissingPartRelationships missing = DropRelationshipsToMissingParts(workFolder, mainPart);
        if (const std::size_t dropped = missing.dropped)
            reasons.Add(FormatCount(dropped)
                + (dropped == 1 ? " relationship of the main document part names a part that did not come "
                                  "back: it was"
                                : " relationships of the main document part name parts that did not come "
                                  "back: they were")
                + " left out of the rebuilt package");
        if (const std::size_t stoodIn = missing.stoodIn)
            reasons.Add(FormatCount(stoodIn)
                + (stoodIn == 1 ? " header, footer, notes or comments part that the main document part "
                                  "refers to did not come back: an empty one stands in for it"
                                : " header, footer, notes or comments parts that the main document part "
                                  "refers to did not come back: empty ones stand in for them")
                + " in the rebuilt package");
        // An office refuses a main part whose references to notes, comments, headers or footers
        // have no relationship: both packages get one (to an empty part where theirs is unknown
        // or did not come back).
        const ReferencedParts referenced
            = saved ? ReferencedParts {} : ReferencedPartsOf(workFolder + mainPart);
        if (const std::size_t related = RelateReferencedParts(workFolder, mainPart, referenced))
            reasons.Add(FormatCount(related)
                + (related == 1 ? " reference of the main document part to notes, comments, a header or a "
                                  "footer had no relationship: the rebuilt package has one"
                                : " references of the main document part to notes, comments, headers or "
                                  "footers had no relationship: the rebuilt package has them"));
        if (const std::size_t unrelated
            = saved ? 0 : LeaveOutCommentPicturesWithoutParts(workFolder, mainPart))
            reasons.Add(FormatCount(unrelated)
                + (unrelated == 1
                        ? " picture in the comments lost its relationship or its file: it was"
                        : " pictures in the comments lost their relationship or their file: they were")
                + " left out of the rebuilt package");
        // The skeleton's rewrite of the main part, then the part's text, are written on a
        // thread of their own while the packages are made (the rebuilt one holds the part as
        // it is, the skeleton its rewrite).
        MainPartWork work;
        work.Start(*this, { workFolder + mainPart, ScratchPartPath(), salvagedMainPart, TextFilePath() },
            TextLimit());
        // The packages are made for the office to read when its re-save of the input failed;
        // after a re-save nothing would read them.
        if (!saved)
            ZipFolderWithinBudget(workFolder, RebuiltPackagePath(), "The rebuilt package", reasons);
        MoveSalvagedPictures(pictures);
        SetStatus("Making New content file (Second attempt)..");
        WriteSkeleton(workFolder, mainPart, work.rewrite.get());
        if (!saved) {
            RelateReferencedParts(workFolder, mainPart, referenced);
            ZipFolderWithinBudget(
                workFolder, SkeletonPackagePath(), "The package with parts of our own", reasons);
        }
        SetStatus("Extracting Text..");
        const std::string text = ChargeText(work.text.get());
        if (!salvagedMainPart.empty())
            (void)unlink(salvagedMainPart.c_str());
        reasons.Add(m_strTextCutReason);
        SetStatus("Making new file Done..");
        RemoveFolderTree(workFolder);

        // A text file with nothing in it makes no document (nothing was salvaged from it),
        // unless there are pictures to put in one.
        const bool hasText = !text.empty() && FileHasContent(text);
        const bool hasPictures = PathExists(d + "Media/");
        if (!text.empty() && (hasText || (hasPictures && m_pOffice != nullptr))) {
            const std::string target = PathWithinLimit(d, n + "_TEXT.doc", "textfile.doc");
            const WrittenOutput written = m_pOffice != nullptr
                ? OutputWriter(*m_pOffice).WriteForDocx(d, target, text)
                : WriteTextCopy(target, text);
            outputs.Add(written.path,
                written.outcome.IsDone() && m_pOffice != nullptr ? OutputKind::TextDocument
                                                                 : OutputKind::PlainText);
            reasons.Add(written.outcome.WithContext("The text document: "));
        }
        if (!hasText)
            reasons.Add("No text was found in the main document part");

        if (PathExists(RebuiltPackagePath()) && !saved) {
            saved = ResaveThroughOffice(
                RebuiltPackagePath(), PathWithinLimit(d, n, "RepFile1" + m_strExtension), expectation);
            outputs.Add(saved.path, OutputKind::RebuiltDocument);
            reasons.Add(saved.outcome.WithContext("The rebuilt package: "));
        }
        if (PathExists(SkeletonPackagePath()) && !saved) {
            const WrittenOutput skeleton = ResaveThroughOffice(SkeletonPackagePath(),
                PathWithinLimit(d, "Rep_" + n, "RepFile2" + m_strExtension), expectation);
            outputs.Add(skeleton.path, OutputKind::SkeletonDocument);
            reasons.Add(skeleton.outcome.WithContext("The package with parts of our own: "));
        }
    }
    outputs.AddPictures(d + "Media/");
    const Outcome outcome = JudgeOutcome(outputs, reasons);
    return { outcome, std::move(outputs) };
}

} // namespace quorvex
