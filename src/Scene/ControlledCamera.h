// The free-flying inspection camera, driven by mouse and keys on a 20 ms
// tick, with ten saved views kept in "ControlledCameraStates.bin" in the
// working folder.
//
//   process-wide   CreateInstance (from the scene camera), GetInstance,
//                  SetInstance; the input timer
//   view           own y-up position and rotation -> view and z-up world
//   input          ProcessInput (one tick), HandlesKey
//   saved views    SaveState, RestoreState, ReadStates, WriteStates
//   input source   where keys, cursor, mouse motion and the selected object
//                  come from (the application connects the mouse)
//
// The camera keeps its own position in camera space (y up); the scene is z
// up, so its world matrix is the translation (x, z, y). Speeds are per tick.
// Render thread only: the timer is dispatched by that thread's message loop.
#pragma once

#include <d3dx9math.h>
#include <windows.h>

#include <array>
#include <cstdint>

#include "Camera.h"

// Builds the view matrix whose rows carry the three axes and the eye.
void MatrixFromAxes(D3DXMATRIX* out, const D3DXVECTOR3& right, const D3DXVECTOR3& up, const D3DXVECTOR3& forward,
                    const D3DXVECTOR3& position);

// Where the controlled cameras read their input. The defaults are the
// layer's key and cursor calls, no mouse and no selected object.
struct ControlledCameraInput {
  SHORT (*getKeyState)(int virtualKey) = ::GetKeyState;
  BOOL (*getCursorPos)(POINT* point) = ::GetCursorPos;
  BOOL (*setCursorPos)(int x, int y) = ::SetCursorPos;
  // Reads the system mouse, adds its motion to its running totals and
  // copies the four totals (x, y, wheel, spare) out; a failed read leaves
  // them unchanged. Null: there is no mouse.
  void (*pollMouse)(int32_t totals[4]) = nullptr;
  // The object selected in the object-information overlay (null for none).
  Object* (*selectedObject)() = nullptr;
};

class alignas(16) CControlledCamera : public Camera {
 public:
  // One record of the states file: 128 bytes, little-endian.
  struct SavedState {
    float position[3];
    float centre[3];
    float upAxis[3];
    float rotation[16];
    uint8_t reserved[8];
    uint8_t valid;
    uint8_t reserved2[3];
    float farPlane;
    float nearPlane;
    float fieldOfView;
    float roll;
  };
  static constexpr int kStateCount = 10;
  static constexpr const char* kStatesFile = "ControlledCameraStates.bin";

  CControlledCamera();
  ~CControlledCamera() override;

  // The process-wide camera, created on the first call from source (or from
  // saved view 1, or with defaults); later calls return it unchanged.
  static CControlledCamera* CreateInstance(Camera* source);
  static CControlledCamera* GetInstance();
  // Replaces the process-wide camera, destroying the previous one.
  static void SetInstance(CControlledCamera* camera);

  static void SetInput(const ControlledCameraInput& input);
  static const ControlledCameraInput& GetInput();

  // ---- Camera
  const float* GetWorldPosition() override;
  // Stores the position as given (camera space, y up).
  void SetPosition(const D3DXVECTOR3& position) override;
  void UpdateView() override;

  // ---- input
  virtual void ProcessInput();
  // The keys the camera uses: the application does not end the screensaver
  // for them while this camera is current.
  virtual bool HandlesKey(unsigned virtualKey);
  virtual void GetAngles(float* yaw, float* pitch) const;

  void SetAngles(float yaw, float pitch);
  void SetRotation(const D3DXMATRIX& rotation);
  const D3DXMATRIX& GetRotation() const { return m_rotation; }
  const D3DXVECTOR3& GetPosition() const { return m_position; }
  void SetSpeeds(float moveSpeed) { m_moveSpeed = moveSpeed; }
  float GetMoveSpeed() const { return m_moveSpeed; }
  void SetInputDisabled(bool disabled);
  void SetWindow(HWND window) { m_window = window; }
  void SetWasdMode(bool on) { m_wasdMode = on; }
  void SetSaveStatesOnExit(bool save) { m_saveStatesOnExit = save; }

  // ---- saved views
  virtual void SaveState(int n);
  virtual void RestoreState(int n);
  void ClearState(int n);
  // The whole 10 x 128-byte image; a file that does not open changes
  // nothing, a damaged one is ignored with a log line.
  void ReadStates(const char* fileName);
  void WriteStates(const char* fileName);
  const SavedState& GetSavedState(int n) const { return m_savedStates[static_cast<size_t>(n)]; }

 protected:
  // Key states of one tick.
  struct Keys {
    bool left, right, forward, back, rise, sink;
  };
  // The fixed 20 ms input tick of the process-wide camera, started once and
  // never killed.
  static void StartInputTimer();
  static bool IsDown(int virtualKey);
  Keys ReadKeys() const;
  // Polls the mouse and returns the motion since the previous poll.
  void PollMouse(int32_t* dx, int32_t* dy, int32_t* dWheel);
  bool CursorOutsideWindow();
  void RunDigitKeys();

  bool m_saveStatesOnExit = true;
  D3DXVECTOR3 m_position{0.0f, 0.0f, 0.0f};
  D3DXMATRIX m_rotation;
  float m_yaw = 0.0f;
  float m_pitch = 0.0f;
  float m_moveSpeed = 40.0f;
  std::array<SavedState, kStateCount> m_savedStates{};
  bool m_wasdMode = false;
  int32_t m_lastMouseTotals[4] = {0, 0, 0, 0};
  bool m_inputDisabled = false;
  HWND m_window = nullptr;
};

static_assert(sizeof(CControlledCamera::SavedState) == 128);
