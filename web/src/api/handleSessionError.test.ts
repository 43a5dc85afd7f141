import { describe, expect, it } from 'vitest';
import { CONSOLE_URLS } from '../settings';
import { handleSessionError } from './handleSessionError';

const order = { text: '订购', url: `${CONSOLE_URLS.planOrder}?fromSource=tarnwick` };
const register = { text: '注册', url: CONSOLE_URLS.register };
const ruleOne = '您的免费额度已用尽，请前往Nimbrel订购Vantor继续使用';
const ruleFour = '您的Vantor阶段/总额度已用完，请等待下一个可使用时段';

const cases: Array<[string, unknown, { message: string; link?: Array<{ text: string; url: string }> }]> = [
  ['no error', undefined, { message: 'An unknown error occurred' }],
  ['403 whose whole message holds the words, any case', { name: 'APIError', data: { statusCode: 403, message: 'Your TOKEN Run Out today' } }, { message: ruleOne, link: [order] }],
  ['403 with another message', { name: 'APIError', data: { statusCode: 403, message: 'forbidden' } }, { message: 'forbidden' }],
  ['token run out without 403', { name: 'APIError', data: { statusCode: 500, message: 'token run out' } }, { message: 'token run out' }],
  ['free trial code from the detail', { name: 'APIError', data: { code: 'free_trial_exhausted' } }, {
    message: '您的免费体验活动已结束（额度用完/体验到期），请注册Nimbrel账号并订购Vantor后继续使用',
    link: [register, order],
  }],
  ['subscription code from the error', { name: 'X', error: { code: 'subscription_required' } }, {
    message: '您的免费体验活动已结束（额度用完/体验到期），请订购Vantor后继续使用',
    link: [order],
  }],
  ['quota code from responseBody, whatever the status', { data: { statusCode: 403, responseBody: '{"error":{"code":"quota_exhausted"}}' } }, { message: ruleFour }],
  ['rule 1 before rule 4', { data: { statusCode: 403, message: 'token run out', code: 'quota_exhausted' } }, { message: ruleOne, link: [order] }],
  ['responseBody errorMessage before message and detail', { name: 'APIError', data: { message: 'outer', responseBody: '{"detail":"d","message":"m","errorMessage":"e"}' } }, { message: 'e' }],
  ['responseBody detail when nothing earlier', { name: 'APIError', data: { message: 'outer', responseBody: '{"detail":"d"}' } }, { message: 'd' }],
  ['unparsable responseBody falls back to the detail message', { name: 'APIError', data: { message: 'outer', responseBody: 'oops' } }, { message: 'outer' }],
  ['error errorMessage when the detail has none', { name: 'Other', errorMessage: 'em', message: 'm', data: {} }, { message: 'em' }],
  ['provider auth without message', { name: 'ProviderAuthError', providerID: 'acme' }, { message: 'Authentication failed for acme. Please reconnect or check your API key.' }],
  ['provider auth without provider', { name: 'ProviderAuthError' }, { message: 'Authentication failed for provider. Please reconnect or check your API key.' }],
  ['API error 401', { name: 'APIError', data: { statusCode: 401 } }, { message: 'Authentication failed. Please check your API key or reconnect the provider.' }],
  ['API error 429', { name: 'APIError', statusCode: 429 }, { message: 'Rate limit exceeded. Please wait and try again.' }],
  ['API error 500 without message', { name: 'APIError', data: { statusCode: 500 } }, { message: 'API error (500)' }],
  ['API error without status', { name: 'APIError', data: {} }, { message: 'API error' }],
  ['API error with its own message', { name: 'APIError', data: { statusCode: 500, message: 'boom' } }, { message: 'boom' }],
  ['aborted', { name: 'MessageAbortedError' }, { message: 'Request was cancelled' }],
  ['output length', { name: 'MessageOutputLengthError', data: {} }, { message: 'Output length limit exceeded' }],
  ['any other shape', 'a bare text', { message: 'An unexpected error occurred' }],
];

describe('handleSessionError', () => {
  it.each(cases)('%s', (_name, error, expected) => {
    expect(handleSessionError(error)).toEqual(expected);
  });
});
