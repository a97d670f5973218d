#pragma once

#include <cstdint>
#include <string>

#include "engine/pcdn_sdk_callback.h"
#include "engine/state/task_description.h"
#include "protocol/byte_wire/marshallable.h"

namespace kelt_pcdn::main_access {

enum class CallbackType : uint32_t {
  kFileSize = 1001,
  kData = 1002,
  kComplete = 1003,
  kError = 1004,
  kProgress = 1005,
  kGetNetState = 1006,
  kHeaders = 1007,
  kCacheOffset = 1008,
};

// One entry of the callback queue. The queue passes events as objects; it never marshals them.
struct CallbackBaseEvent : byteWire::Marshallable {
  explicit CallbackBaseEvent(CallbackType eventType) : type(eventType) {}

  void marshal(byteWire::Pack& pack) const final;
  void unmarshal(byteWire::Unpack& unpack) final;

  // Logs the event and makes its call.
  virtual void deliver(IPcdnSdkCallBack& callback) const = 0;
  bool endsTask() const { return type == CallbackType::kComplete || type == CallbackType::kError; }

  CallbackType type;
  uint32_t taskId = kInvalidTaskId;

 private:
  virtual void marshalFields(byteWire::Pack& /*pack*/) const {}
  virtual void unmarshalFields(byteWire::Unpack& /*unpack*/) {}
};

struct CallBackOnFileSize final : CallbackBaseEvent {
  CallBackOnFileSize() : CallbackBaseEvent(CallbackType::kFileSize) {}
  void deliver(IPcdnSdkCallBack& callback) const override;

  uint64_t fileSize = 0;

 private:
  void marshalFields(byteWire::Pack& pack) const override { pack << fileSize; }
  void unmarshalFields(byteWire::Unpack& unpack) override { unpack >> fileSize; }
};

struct CallBackOnData final : CallbackBaseEvent {
  CallBackOnData() : CallbackBaseEvent(CallbackType::kData) {}
  void deliver(IPcdnSdkCallBack& callback) const override;

  uint64_t offset = 0;
  std::string data;
  std::string stat;
  DataSource source = DataSource::kOther;

 private:
  void marshalFields(byteWire::Pack& pack) const override { pack << offset << data << stat; }
  void unmarshalFields(byteWire::Unpack& unpack) override { unpack >> offset >> data >> stat; }
};

struct CallBackOnComplete final : CallbackBaseEvent {
  CallBackOnComplete() : CallbackBaseEvent(CallbackType::kComplete) {}
  void deliver(IPcdnSdkCallBack& callback) const override;

  std::string stat;

 private:
  void marshalFields(byteWire::Pack& pack) const override { pack << stat; }
  void unmarshalFields(byteWire::Unpack& unpack) override { unpack >> stat; }
};

struct CallBackOnError final : CallbackBaseEvent {
  CallBackOnError() : CallbackBaseEvent(CallbackType::kError) {}
  void deliver(IPcdnSdkCallBack& callback) const override;

  uint32_t code = 0;
  std::string stat;

 private:
  void marshalFields(byteWire::Pack& pack) const override { pack << code << stat; }
  void unmarshalFields(byteWire::Unpack& unpack) override { unpack >> code >> stat; }
};

struct CallBackOnProgress final : CallbackBaseEvent {
  CallBackOnProgress() : CallbackBaseEvent(CallbackType::kProgress) {}
  void deliver(IPcdnSdkCallBack& callback) const override;

  uint64_t total = 0;
  uint64_t downloaded = 0;
  uint64_t extra = 0;

 private:
  void marshalFields(byteWire::Pack& pack) const override { pack << total << downloaded; }
  void unmarshalFields(byteWire::Unpack& unpack) override { unpack >> total >> downloaded; }
};

struct CallBackOnGetNetState final : CallbackBaseEvent {
  CallBackOnGetNetState() : CallbackBaseEvent(CallbackType::kGetNetState) {}
  void deliver(IPcdnSdkCallBack& callback) const override;
};

struct CallBackOnHeaders final : CallbackBaseEvent {
  CallBackOnHeaders() : CallbackBaseEvent(CallbackType::kHeaders) {}
  void deliver(IPcdnSdkCallBack& callback) const override;

  http_client::Headers headers;
};

struct CallBackOnCacheOffset final : CallbackBaseEvent {
  CallBackOnCacheOffset() : CallbackBaseEvent(CallbackType::kCacheOffset) {}
  void deliver(IPcdnSdkCallBack& callback) const override;

  uint64_t offset = 0;

 private:
  void marshalFields(byteWire::Pack& pack) const override { pack << offset; }
  void unmarshalFields(byteWire::Unpack& unpack) override { unpack >> offset; }
};

}  // namespace kelt_pcdn::main_access
