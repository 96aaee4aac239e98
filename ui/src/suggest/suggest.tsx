import '../shared/overlay.css';
import { mount } from '../shared/mount';
import { SuggestApp } from './SuggestApp';

mount(<SuggestApp />);
