// New documents of the file browser: an empty text document or an empty
// Office document in the folder the browser shows.
//
//   NewDocumentCreator::GetInstance()->CreateNewDocument(folder, name);
//
// In a folder on this computer the file is made on disk, under a free name
// ("x.txt", then "x (2).txt", "x (3).txt", ...): ".xlsx" documents start as
// our empty workbook, every other kind as an empty file. The file is
// created exclusively (O_EXCL): an existing file is never replaced, and a
// name taken meanwhile moves on to the next number. The browser's active
// view then gets the new name to start renaming it. In a cloud-only folder
// (one that selective sync keeps off this computer) nothing is written: the
// engine is asked to add the file in the cloud under a name it does not
// know yet, with the kind of its extension (".txt" 0, ".docx" 1, ".pptx"
// 2, ".xlsx" 3).
//
// Thread-safety: the UI thread.
#pragma once

#include <string>
#include <vector>

class NewDocumentCreator {
 public:
  static NewDocumentCreator* GetInstance();

  // Always true: failures leave no message and the view untouched.
  bool CreateNewDocument(const std::u16string& folder,
                         const std::u16string& name);
  // True when the folder is cloud-only and the engine was asked.
  bool CreateCloudDocument(const std::u16string& folder,
                           const std::u16string& name);
  // `path`, or its first numbered form the engine does not know.
  std::u16string MakeUniqueCloudPath(const std::u16string& path);

  // The kind of a document by its extension (case-sensitive); -1 for
  // others.
  static int DocumentKind(const std::u16string& path);
  // "dir/N (k)E" for "dir/NE", k >= 2.
  static std::u16string NumberedPath(const std::u16string& path, int k);
  // Our empty workbook's bytes.
  static std::vector<unsigned char> WorkbookTemplate();

 private:
  NewDocumentCreator() = default;
};
