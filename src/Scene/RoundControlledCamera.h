// The orbiting variant of the controlled camera: it circles a centre point,
// the mouse turns its up axis about the line of sight, keys turn it round
// the centre, move it nearer or farther and roll it. Nothing in the product
// creates one.
#pragma once

#include "ControlledCamera.h"

class alignas(16) CRoundControlledCamera : public CControlledCamera {
 public:
  explicit CRoundControlledCamera(bool saveStatesOnExit);
  ~CRoundControlledCamera() override;

  // The process-wide controlled camera as a round one (a controlled camera
  // of the other kind is replaced); with saveStatesOnExit the states file is
  // read and saved view 1 restored when it is valid.
  static CRoundControlledCamera* CreateInstance(bool saveStatesOnExit);

  const float* GetWorldPosition() override;
  void UpdateView() override;
  void ProcessInput() override;
  bool HandlesKey(unsigned virtualKey) override;
  void SaveState(int n) override;
  void RestoreState(int n) override;

  // Also turns the up axis toward the middle of the range.
  void SetPolarLimits(float minimum, float maximum);
  void SetOptions(bool lookOnlyWithButton, bool rollKeys, bool distanceKeys, bool polarLimits);
  void SetPositionAndUp(const D3DXVECTOR3& position, const D3DXVECTOR3& up);
  const D3DXVECTOR3& GetUpAxis() const { return m_upAxis; }
  void SetCentre(const D3DXVECTOR3& centre) { m_centre = centre; }
  const D3DXVECTOR3& GetCentre() const { return m_centre; }
  float GetRoll() const { return m_roll; }
  // position = normalize(position - centre) x d.
  void SetDistance(float distance);

 private:
  // The line of sight from the centre, turned about the up axis by the roll.
  D3DXVECTOR3 RolledDirection() const;
  // Turns position and up axis about an axis through the origin.
  void TurnAbout(const D3DXVECTOR3& axis, float angle);

  D3DXVECTOR3 m_centre{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 m_upAxis{0.0f, 1.0f, 0.0f};
  float m_roll = 0.0f;
  float m_minPolarAngle = 0.5235988f;
  float m_maxPolarAngle = 2.0943952f;
  bool m_lookOnlyWithButton = true;
  bool m_rollKeys = true;
  bool m_polarLimits = false;
  bool m_distanceKeys = true;
  bool m_looking = false;
};
