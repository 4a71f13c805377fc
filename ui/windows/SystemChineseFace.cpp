/*
 * Finds the font file behind the face GDI picks for Chinese text. A memory context with the font
 * selected is tested for one Chinese glyph, then DirectWrite turns that context into a font face,
 * and the face's file, loader and key lead to a path on disk. Each step needs the one before, and
 * a failing one ends the search with nothing.
 */
#include "ui/windows/SystemChineseFace.h"

#include <windows.h>
#include <dwrite.h>

#include <string>

#include "os/windows/WideText.h"

namespace updater {

namespace {

// Releases a COM interface pointer when it goes out of scope.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;

  // For calls that store a new reference. Use it only while the pointer is null, since an
  // interface already held would be overwritten without Release.
  Interface** Out() { return &pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

// A memory device context with a GB2312 font of `family` selected.
class ChineseFontContext {
 public:
  explicit ChineseFontContext(const std::wstring& family) {
    context_ = CreateCompatibleDC(nullptr);
    // A negative height asks for character height rather than cell height. The name is cut to
    // LF_FACESIZE - 1 = 31 characters to leave room for the terminator.
    font_ = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_TT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, family.substr(0, LF_FACESIZE - 1).c_str());
    if (context_ != nullptr && font_ != nullptr) previous_ = SelectObject(context_, font_);
  }
  ~ChineseFontContext() {
    if (previous_ != nullptr) SelectObject(context_, previous_);
    if (font_ != nullptr) DeleteObject(font_);
    if (context_ != nullptr) DeleteDC(context_);
  }
  ChineseFontContext(const ChineseFontContext&) = delete;
  ChineseFontContext& operator=(const ChineseFontContext&) = delete;

  HDC get() const { return previous_ != nullptr ? context_ : nullptr; }

 private:
  HDC context_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

std::optional<FaceLocation> SystemChineseFace(const std::string& family) {
  const ChineseFontContext context(windows::Wide(family));
  if (context.get() == nullptr) return std::nullopt;
  // A character the font lacks is reported as 0xffff, so starting from that value makes an
  // unwritten result count as missing too.
  WORD glyph = 0xffff;
  const wchar_t chinese = L'\u4e2d';  // 中
  if (GetGlyphIndicesW(context.get(), &chinese, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) != 1 || glyph == 0xffff) {
    return std::nullopt;
  }
  ComPointer<IDWriteFactory> factory;
  if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                 reinterpret_cast<IUnknown**>(factory.Out())))) {
    return std::nullopt;
  }
  ComPointer<IDWriteGdiInterop> interop;
  ComPointer<IDWriteFontFace> face;
  if (FAILED(factory->GetGdiInterop(interop.Out())) ||
      FAILED(interop->CreateFontFaceFromHdc(context.get(), face.Out()))) {
    return std::nullopt;
  }
  UINT32 files = 1;
  ComPointer<IDWriteFontFile> file;
  if (FAILED(face->GetFiles(&files, file.Out())) || files < 1 || file.get() == nullptr) return std::nullopt;
  const void* key = nullptr;
  UINT32 keySize = 0;
  ComPointer<IDWriteFontFileLoader> loader;
  ComPointer<IDWriteLocalFontFileLoader> local;
  // Only a loader for local files has this interface; a font from another source gives nothing.
  // The key belongs to `file`, which must stay alive while the key is used.
  if (FAILED(file->GetReferenceKey(&key, &keySize)) || FAILED(file->GetLoader(loader.Out())) ||
      FAILED(loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader), reinterpret_cast<void**>(local.Out())))) {
    return std::nullopt;
  }
  UINT32 length = 0;
  if (FAILED(local->GetFilePathLengthFromKey(key, keySize, &length))) return std::nullopt;
  // The reported length leaves out the terminator, yet the call needs room for it, so the buffer
  // is one longer and is cut back afterwards.
  std::wstring path(length + 1, L'\0');
  if (FAILED(local->GetFilePathFromKey(key, keySize, path.data(), length + 1))) return std::nullopt;
  path.resize(length);
  // Wine gives the NT form of a host font's path (\??\Z:\usr\share\...).
  if (path.rfind(L"\\??\\", 0) == 0) path.erase(0, 4);
  return FaceLocation{windows::NarrowPath(path), static_cast<int>(face->GetIndex())};
}

}  // namespace updater
