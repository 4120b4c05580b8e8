/*
 * Turns JSON values into reply bodies and request text into JSON values. The success and failure
 * replies build a small document with a "result" flag and pass it to the common JSON reply, which
 * sets the status and writes the text.
 */
#include "Reply.h"

#include <memory>

namespace boxsim {

std::string toJsonText(const Json::Value &value) {
  Json::StreamWriterBuilder builder;
  // No indentation puts the document on one line; emitUTF8 keeps other scripts as they are instead
  // of escaping them.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool parseJson(const std::string &text, Json::Value &out) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["rejectDupKeys"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

Reply Reply::json(const Json::Value &document, int status) {
  Reply reply;
  reply.status = status;
  reply.body = toJsonText(document);
  return reply;
}

Reply Reply::ok(const Json::Value &data) {
  Json::Value document(Json::objectValue);
  document["result"] = true;
  // Null data leaves the key out, while an empty object or array is still written.
  if (!data.isNull()) document["data"] = data;
  return json(document);
}

Reply Reply::fail(int errorCode, const std::string &message, int status) {
  Json::Value document(Json::objectValue);
  document["result"] = false;
  document["error"]["code"] = errorCode;
  document["error"]["msg"] = message;
  Reply reply = json(document, status);
  // Kept beside the body so that the request log needs no parsing to get it.
  reply.errorCode = errorCode;
  return reply;
}

Reply Reply::bytes(std::string content, const std::string &contentType, int status) {
  Reply reply;
  reply.status = status;
  reply.contentType = contentType;
  reply.body = std::move(content);
  return reply;
}

}  // namespace boxsim
