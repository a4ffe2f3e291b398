#include "server/translator.h"

#include "translate/cached.h"

namespace server {

common::Result<translate::Lines> ServerTranslator::translate_for(const translate::Lines& lines,
                                                                const std::string& target,
                                                                translate::Purpose purpose) {
  RequestPurpose request_purpose = RequestPurpose::Live;
  if (m_prompt == translate::Prompt::Reply) {
    request_purpose = RequestPurpose::Reply;
  } else if (purpose == translate::Purpose::Story) {
    request_purpose = RequestPurpose::Story;
  }
  return m_client->translate(lines, target, m_source_language, request_purpose);
}

}  // namespace server

namespace translate {

// Defined here rather than with the rest of CachedTranslator so that the
// translate module does not depend on the service client.
CachedTranslator CachedTranslator::from_server(std::shared_ptr<server::ServerClient> client, std::string source,
                                               Prompt prompt) {
  return CachedTranslator(
      std::make_unique<server::ServerTranslator>(std::move(client), std::move(source), prompt));
}

}  // namespace translate
