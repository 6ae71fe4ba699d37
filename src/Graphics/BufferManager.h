// Shared vertex and index buffers.
//
// Geometry never owns a device buffer. A user asks one of the two
// process-wide managers for a piece of a given byte length, format, usage and
// pool and gets a CManagedBuffer holding a CPU copy of its data. Pieces of
// equal format, usage and pool sit side by side in one shared device buffer
// (a TBufferInfo), which the manager creates, grows, fills and rebuilds after
// a device loss lazily, the first time a piece is used after something
// changed. The user writes into the CPU copy (GetData(true) marks it
// changed) and right before drawing asks for GetBuffer and GetOffset:
//
//   vertices: SetStreamSource(0, piece->GetBuffer(), piece->GetOffset(), stride)
//   indices:  SetIndices(piece->GetBuffer()); start index = GetOffset() / GetElementSize()
//
// Pieces are released by dropping the last shared pointer; their space is
// reclaimed at the next full rewrite of their shared buffer.
//
//   CBufferManager<IDirect3DVertexBuffer9>   FVF codes; grows by 5,000 vertices
//   CBufferManager<IDirect3DIndexBuffer9>    D3DFORMAT; grows by 40,000 indices,
//                                            at most 1,000,000 per shared buffer
//
// Render thread only.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceObject.h"

template <class TBuffer>
struct BufferTraits;

template <>
struct BufferTraits<IDirect3DVertexBuffer9> {
  using Format = DWORD;  // FVF code
  static constexpr uint64_t kMaxElements = 0xFFFFFFFFu;
  static constexpr uint32_t kGrowStep = 5000;
};

template <>
struct BufferTraits<IDirect3DIndexBuffer9> {
  using Format = D3DFORMAT;
  static constexpr uint64_t kMaxElements = 1000000;
  static constexpr uint32_t kGrowStep = 40000;
};

// Bytes of one vertex of an FVF code (0 for a code without a position).
UINT GetFVFVertexSize(DWORD fvf);

template <class TBuffer>
class CManagedBuffer;

// Marks a class with one process-wide instance; it adds nothing.
template <class T>
class singleton {};

template <class TBuffer>
class CBufferManager : public CDeviceObject, public singleton<CBufferManager<TBuffer>> {
 public:
  using Format = typename BufferTraits<TBuffer>::Format;
  using Piece = CManagedBuffer<TBuffer>;

  // One shared (or dedicated) device buffer and the pieces placed in it, in
  // the order they joined, which is their order in the buffer.
  struct TBufferInfo {
    TBufferInfo() = default;
    TBufferInfo(const TBufferInfo&) = delete;
    TBufferInfo& operator=(const TBufferInfo&) = delete;
    // Releases the device buffer (the byte counters are left alone) and
    // leaves the live pieces unplaced.
    ~TBufferInfo();

    // Creates or grows the device buffer when it is too small and writes the
    // pieces that changed (all of them after a rebuild, for a dynamic buffer,
    // when a released piece is found, or when m_bUploaded was cleared with
    // no piece changed).
    void UpdateManagedBuffers();

    uint32_t m_nNeededBytes = 0;    // sum of the pieces' data lengths
    uint32_t m_nCapacityBytes = 0;  // length of the device buffer (0: none)
    DWORD m_dwUsage = 0;
    D3DPOOL m_Pool = D3DPOOL_DEFAULT;
    Format m_Format{};
    bool m_bDedicated = false;
    TBuffer* m_pBuffer = nullptr;
    uint32_t m_nElementSize = 0;
    uint32_t m_nElementCount = 0;
    std::vector<std::weak_ptr<Piece>> m_Pieces;
    // The device buffer holds the current data of every piece. Cleared by a
    // changed piece; clear it to force a rewrite at the next use.
    bool m_bUploaded = false;
    // Identifies the shared device buffer (stable for the manager's life);
    // draws can be sorted by it.
    uint32_t m_nId = 0;

   private:
    friend class CBufferManager;
    // Releases the device buffer (subtracting its bytes when count) and
    // leaves the live pieces unplaced.
    void ReleaseDeviceBuffer(bool count);
    void UnplacePieces();
  };

  // The process-wide manager, created (and registered as a device object)
  // on first use.
  static CBufferManager* GetInstance();
  static CBufferManager* PeekInstance();
  // Deletes the instance; the next GetInstance creates a new one.
  static void ReleaseInstance();

  // A new piece with a zeroed CPU copy of length bytes, not yet uploaded. No
  // device buffer is created here. Without stream offsets on the device every
  // piece is dedicated (its own buffer, offset 0).
  std::shared_ptr<Piece> CreateBuffer(UINT length, Format format, DWORD usage, D3DPOOL pool, bool dedicated,
                                      const char* name);
  // Places a new piece in the first compatible shared buffer, or a new one.
  void AddManagedBuffer(const std::shared_ptr<Piece>& piece);

  // Releases every device buffer and marks every piece for upload.
  void OnDeviceLost() override;

  const std::vector<std::shared_ptr<TBufferInfo>>& GetBufferInfos() const { return m_Buffers; }

 private:
  CBufferManager();
  ~CBufferManager() override;

  std::vector<std::shared_ptr<TBufferInfo>> m_Buffers;
  uint32_t m_nNextId = 1;
  static CBufferManager* s_pInstance;
};

template <class TBuffer>
class CManagedBuffer {
 public:
  using Format = typename BufferTraits<TBuffer>::Format;
  using Info = typename CBufferManager<TBuffer>::TBufferInfo;

  // Made by CBufferManager::CreateBuffer.
  CManagedBuffer(UINT length, Format format, DWORD usage, D3DPOOL pool, bool dedicated, uint32_t elementSize,
                 const char* name);
  CManagedBuffer(const CManagedBuffer&) = delete;
  CManagedBuffer& operator=(const CManagedBuffer&) = delete;

  // The CPU copy. With modify, first marks the piece (and its shared buffer)
  // changed so that the whole copy is uploaded before the next use.
  BYTE* GetData(bool modify);
  void MarkChanged() { GetData(true); }
  // Only the first bytes of the copy are uploaded next time (0: all of it).
  void SetUploadLength(UINT bytes) { m_nUploadLength = bytes; }

  // Uploads the piece and the pending pieces of its shared buffer when they
  // changed; nothing when the shared buffer is gone.
  void Update();
  // Update, then the device buffer (null while it cannot be created) and the
  // piece's byte offset in it.
  TBuffer* GetBuffer();
  UINT GetOffset();

  UINT GetDataLength() const { return static_cast<UINT>(m_Data.size()); }
  UINT GetElementSize() const { return m_nElementSize; }
  UINT GetElementCount() const { return m_nElementCount; }
  Format GetFormat() const { return m_Format; }
  DWORD GetUsage() const { return m_dwUsage; }
  D3DPOOL GetPool() const { return m_Pool; }
  bool IsDedicated() const { return m_bDedicated; }
  bool IsUploaded() const { return m_bUploaded; }
  const std::string& GetName() const { return m_strName; }

  // The shared buffer record (null once the manager is gone).
  std::shared_ptr<Info> LockBufferInfo() const { return m_pInfo.lock(); }
  // The identifier of the shared device buffer (0 once the manager is gone).
  uint32_t GetBufferId() const;

 private:
  friend class CBufferManager<TBuffer>;

  UINT UploadBytes() const;

  std::vector<BYTE> m_Data;
  std::weak_ptr<Info> m_pInfo;
  TBuffer* m_pBuffer = nullptr;  // where the piece was last written (null: not placed)
  UINT m_nOffset = 0;
  bool m_bUploaded = false;
  UINT m_nUploadLength = 0;
  bool m_bDedicated;
  Format m_Format;
  DWORD m_dwUsage;
  D3DPOOL m_Pool;
  UINT m_nElementSize;
  UINT m_nElementCount;
  std::string m_strName;
};

using CVertexBufferManager = CBufferManager<IDirect3DVertexBuffer9>;
using CIndexBufferManager = CBufferManager<IDirect3DIndexBuffer9>;

extern template class CBufferManager<IDirect3DVertexBuffer9>;
extern template class CBufferManager<IDirect3DIndexBuffer9>;
extern template class CManagedBuffer<IDirect3DVertexBuffer9>;
extern template class CManagedBuffer<IDirect3DIndexBuffer9>;
